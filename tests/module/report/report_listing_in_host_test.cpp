// The fitted-model report as the listing shows it on a narrow line: every
// line stays within LINESIZE=64, the weight and frequency titles with their
// labels wrap, and the labels reach the page whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "data/data_service.h"
#include "frame/host_binding.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

TEST(ReportListing, NarrowLineKeepsEveryLineAndLabelWithinIt) {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array rather than
    // a string literal.
    char pattern[] = "/tmp/lfx-report-listing-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    {
        // The inner scope closes both streams, so the files are flushed to disk before the step
        // reads them.
        std::ofstream csv(dir + "/labelled.csv");
        csv << "x,y,w,f\n1,2.1,1,1\n2,3.9,2,1\n3,6.2,1,2\n4,7.8,1,1\n5,10.1,2,1\n6,12.2,1,1\n";
        // The frequency title takes 13 characters and its label 57, so the 70 together cannot fit
        // on one 64-column line.
        std::ofstream meta(dir + "/labelled.csv-metadata.json");
        meta << R"({"variables": [{"name": "w", "type": "numeric", "label": "Weight label that is long enough to need a second line"},
                   {"name": "f", "type": "numeric", "label": "Frequency label that is long enough to need a second line"}]})";
    }
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    auto data = std::make_unique<lfxhost::data_service>(dir + "/work");
    data->install(session);
    lfxhost::output::settings settings;
    settings.keep_listing = true;
    auto output = std::make_unique<lfxhost::output::output_system>(session, settings);
    lfxtest::run_program_in_process(session, "options linesize=64;\nlibname t '" + dir +
                                                 "';\nproc lfx data=t.labelled;\n  model y = x / clb;\n"
                                                 "  weight w;\n  freq f;\nrun;\nquit;\n");
    // This pointer is global and outlives the test, so it is cleared before the local host objects
    // are destroyed.
    lfx::globals::host_context = nullptr;
    std::istringstream in(output->listing());
    std::string line, text;
    while (std::getline(in, line)) {
        // A form feed starts a new page and takes no column, so it is dropped before the width is
        // measured.
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        EXPECT_LE(line.size(), 64u) << line;
        // Joining the lines with one blank lets a label broken between words match the unbroken
        // text searched for below.
        text += line + " ";
    }
    EXPECT_NE(text.find("Weight: w Weight label that is long enough to need a second line"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Frequency: f Frequency label that is long enough to need a second line"), std::string::npos);
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
