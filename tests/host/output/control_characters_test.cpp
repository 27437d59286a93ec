// Texts with control characters (a tab, 0x01, DEL, the C1 control U+0085)
// beside wide East Asian characters, sent through the output protocol as
// table cells of each kind, titles, a BY line, a footnote, a list entry, a
// text line and a preformatted line: every renderer shows each control
// character by its code, the listing lines a table's columns up by what the
// cells show, and the HTML and JSON documents are valid UTF-8 with no raw
// control character.  Listing columns are measured by the C library in the
// C.UTF-8 locale (wcwidth), not by the code under test.
#include <locale.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "output_fixture.h"

namespace {

using lfxtest::client;
using lfxtest::output_fixture;
namespace key = lfx::pxo_key;
namespace op = lfx::pxo_op;

// The listing columns of a valid UTF-8 text; -1 for an invalid one or one
// holding a character that takes no column (a control character).
int64_t columns_of(const std::string& text) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    locale_t previous = uselocale(utf8);
    int64_t columns = 0;
    std::mbstate_t state{};
    for (size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        const size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == 0 || n > 4) {
            columns = -1;
            break;
        }
        const int w = wcwidth(c);
        if (w < 1) {
            columns = -1;
            break;
        }
        columns += w;
        i += n;
    }
    uselocale(previous);
    freelocale(utf8);
    return columns;
}

// The first control character of a text (C0 but for the line and page
// breaks, DEL, C1), as a description; empty when it has none.  A byte that
// begins no UTF-8 character counts too.
std::string raw_control(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\n' && b != '\f') || b == 0x7F)
            return "byte " + std::to_string(b) + " at " + std::to_string(i);
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return "C1 control at " + std::to_string(i);
    }
    return {};
}

struct text_case {
    const char* raw;    // as the data holds it
    const char* shown;  // as every renderer shows it
};

const std::vector<text_case> cases = {
    {"a\tb", "aU+0009b"},
    {"c\x01"
     "d",
     "cU+0001d"},
    {"e\x7f"
     "f",
     "eU+007Ff"},
    {"g\xc2\x85h", "gU+0085h"},
    {"\xe6\xbc\xa2\t\xe5\xad\x97", "\xe6\xbc\xa2U+0009\xe5\xad\x97"},  // wide characters beside a tab
    {"\xe6\xbc\xa2\xe5\xad\x97", "\xe6\xbc\xa2\xe5\xad\x97"},
    {"plain", "plain"},
};

TEST_F(output_fixture, ControlCharactersShowByTheirCodesAndKeepColumnsAligned) {
    run([&] {
        client c;
        c.start("Title \x1b[2J\t1");
        c.set_title(2, "Second\xc2\x85title");
        output->set_by_line("g=a\x1b[31m\x07");
        char field[16];
        void* label = nullptr;
        double value = 0;
        void* data = c.create("data", "Cells", "Cells\x01label");
        c.column(data, 6, "Field", field, "Field\tname", sizeof field);
        c.column(data, 66, "Label", &label, "Label");
        c.column(data, 5, "Value", &value, "Value");
        lfx::pxo_send(data, op::end_columns, 0, nullptr);
        void* bound = c.apply(data, "Vesk.LFX.Cells");
        double v = 1.5;
        for (const text_case& t : cases) {
            std::memset(field, ' ', sizeof field);
            std::memcpy(field, t.raw, std::strlen(t.raw));
            label = lfx::make_string(t.raw, -1);
            value = v;
            v *= 10;
            c.row(data);
        }
        lfx::pxo_send(data, op::end_table, 0, nullptr);
        lfx::pxo_attribute release[] = {lfx::cell_handle(key::template_handle, bound),
                                        lfx::cell_string(key::released_with, lfx::make_string("Note\x0b\x7f", -1))};
        lfx::pxo_send(c.manager, op::release, release);

        void* list = c.create("factoid", "List", "List");
        lfx::pxo_attribute entry[] = {lfx::cell_string(key::label, lfx::make_string("Entry\x1b", -1)),
                                      lfx::cell_string(key::value, lfx::make_string("v\tw", -1))};
        lfx::pxo_send(list, op::add_entry, entry);
        lfx::pxo_send(list, op::end_table, 0, nullptr);
        lfx::pxo_attribute text[] = {lfx::cell_string(key::text, lfx::make_string("Text\r\nline", -1))};
        lfx::pxo_send(c.manager, op::add_text, text);
        lfx::pxo_attribute begin[] = {lfx::cell_string(key::name, lfx::make_string("Block", -1))};
        lfx::pxo_send(c.manager, op::begin_preformatted, begin);
        lfx::print_text_line(0, "x\x1b[2Jy", 7, 2);
        lfx::print_plot_line(1, 0);
        lfx::pxo_send(c.manager, op::end_preformatted, 0, nullptr);
        lfx::pxo_close(c.manager);
    });

    const std::string& listing = output->listing();
    const std::string h = html();
    const std::string document = lfxhost::output::render_json(output->tree());
    for (const auto& [what, text] : {std::pair{"listing", &listing}, {"HTML", &h}, {"JSON", &document}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(raw_control(*text), "");
        for (const char* shown : {"Title U+001B[2JU+00091", "SecondU+0085title", "g=aU+001B[31mU+0007",
                                  "NoteU+000BU+007F", "EntryU+001B", "vU+0009w", "TextU+000DU+000Aline", "xU+001B[2Jy"})
            EXPECT_NE(text->find(shown), std::string::npos) << shown;
    }

    // Every row of the table: the Label cell starts, and the row ends, at
    // the same listing column.
    int64_t label_start = -1, row_end = -1;
    for (const text_case& t : cases) {
        SCOPED_TRACE(t.shown);
        const std::string cell = std::string(t.shown) + "  ";
        const size_t at = listing.find(cell);
        ASSERT_NE(at, std::string::npos);
        const size_t line_start = listing.rfind('\n', at) + 1;
        const size_t label_at = listing.find(t.shown, at + cell.size());
        const size_t line_end = listing.find('\n', at);
        ASSERT_LT(label_at, line_end);
        const int64_t start = columns_of(listing.substr(line_start, label_at - line_start));
        const int64_t end = columns_of(listing.substr(line_start, line_end - line_start));
        if (label_start < 0) label_start = start, row_end = end;
        EXPECT_EQ(start, label_start);
        EXPECT_EQ(end, row_end);
    }

    const auto j = nlohmann::json::parse(document);
    const auto& table = j["steps"][0]["output"][0];
    ASSERT_EQ(table["rows"].size(), cases.size());
    EXPECT_EQ(table["label"], "CellsU+0001label");
    EXPECT_EQ(table["columns"][0]["label"], "FieldU+0009name");
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(table["rows"][i]["Field"], cases[i].shown);
        EXPECT_EQ(table["rows"][i]["Label"], cases[i].shown);
        EXPECT_NE(h.find(std::string("<td>") + cases[i].shown + "</td>"), std::string::npos) << cases[i].shown;
    }
}

}  // namespace
