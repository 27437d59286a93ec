// The kernel's own texts of the numbered messages the in-database code
// cites (printf formats, arguments in the order the module passes them).
#include <map>

#include "messages/kernel_messages.h"

namespace lfxhost {

// Looks up the printf-style text for a numbered message of the in-database code and returns it
// unformatted; filling in the arguments is left to the caller. The texts sit in one constant table
// inside the function, keyed by the full 32-bit number, so a lookup changes nothing and needs no
// call before it. A number without an entry gives a null pointer, which a caller has to test
// before formatting. The pointers returned refer to string literals: they stay valid for the whole
// run and must not be freed.
const char* indb_kernel_text(uint32_t id) {
    // Built once, on the first call, and then only read; the language makes that first
    // initialization safe when threads race for it. The conversions in each text are a contract
    // with whoever passes the arguments: %*.*s takes three (width, precision, pointer), %lld a
    // 64-bit integer and %d an int, so a reworded text must keep their kinds and order. For
    // example, 0x83BFC064 takes just the data set's name after its prefix, while 0x83BFC065 takes
    // the name and then a count. The prefixes %1z, %2z and %3z are not standard printf
    // conversions, so the formatter must know them. Entries may stand in any order, but a number
    // listed twice would compile and silently keep one text.
    static const std::map<uint32_t, const char*> texts = {
        {0x83BFC018u, "%1zThe macro variable %s could not be read."},
        {0x83BFC019u, "%1zThere is not enough memory to copy the macro variable %s."},
        {0x83BFC032u, "%1zThe SQL text list %*.*s could not be created."},
        {0x83BFC033u, "%1zThe SQL text would need %g GB, more than the limit of %g GB."},
        {0x83BFC034u, "%1zThere is not enough memory for an SQL text of %g GB."},
        {0x83BFC035u, "%1zThere is not enough memory for an SQL text of %g MB."},
        {0x83BFC036u, "%1zThere is not enough memory for an SQL text of %g KB."},
        {0x83BFC037u, "%1zThere is not enough memory for an SQL text of %g bytes."},
        {0x83BFC038u, "%1zThe SQL text was being built for %*.*s."},
        {0x83BFC039u, "%1zThe SQL text list could not be created before."},
        {0x83BFC064u, "%3zThe data set %s is not processed in the database for the following reason:"},
        {0x83BFC065u, "%3zThe data set %s is not processed in the database for the following %d reasons:"},
        {0x83BFC06Eu, "The memory pool for the in-database test could not be created."},
        {0x83BFC071u, "The option %s%s prevents processing in the database."},
        {0x83BFC072u, "The data set option %s%lld prevents processing in the database."},
        {0x83BFC078u, "The library refers to more than one database."},
        {0x83BFC079u, "The data set is a view."},
        {0x83BFC07Au, "The engine %s is not one of the engines that can process it in the database (%s)."},
        {0x83BFC07Bu, "The data set has the TYPE= value %*.*s."},
        {0x83BFC07Cu, "The data set is a special data set (it has the variables _TYPE_ and _NAME_)."},
        {0x83BFC07Du, "The variable list of the data set cannot be used in the database."},
        {0x83BFC07Eu, "The output data set cannot be written in the database."},
        {0x83BFC07Fu, "The input data set is used in a way the database cannot serve."},
        {0x83BFC080u, "The system option value %s prevents processing with the %s engine in the database."},
        {0x83BFC081u, "The data set has attributes that the %s engine cannot process in the database."},
        {0x83BFC082u, "The output data set's setting %d is not supported by the %s engine in the database."},
        {0x83BFC083u, "The data set's setting %d is not supported by the %s engine in the database."},
        {0x83BFC084u, "The session encoding is not available."},
        {0x83BFC085u, "The session encoding is not of a class the database supports."},
        {0x83BFC087u, "The session encoding is not one the database supports (UTF-8)."},
        {0x83BFC089u, "The session locale is not available."},
        {0x83BFC08Bu, "The library %*.*s has no connection string."},
        {0x83BFC0BEu, "The data set %s is not processed in the database because %s is not."},
        {0x83BFC0D2u, "%3zThe crossproducts of %s were computed in the database."},
        {0x83BFC0D3u, "%3zThe data set %s is read locally although no reason against the database was recorded."},
        {0x83BFC0DCu, "%1zThe member name %s is reserved for the in-database code."},
        {0x83BFC0DDu, "%3zThe data set %s is not processed in the database: SQLGENERATION=%s."},
        {0x83BFC0DEu, "%3zThe data set %s is not in a database library."},
        {0x83BFC0DFu, "%3zSQLGENERATION=DBMUST: the data set must be processed in the database."},
        {0x83BFC0E0u, "%3zThe data set %s has the engine %s."},
        {0x83BFC0E1u, "%3zThe data set %s has the TYPE= value %*.*s."},
        {0x83BFC0E2u, "%3zThe data set %s has no TYPE= value."},
        {0x83BFC0E3u, "%3zThe data set %s has the variables _TYPE_ and _NAME_."},
        {0x83BFC0E4u, "%3zA special data set is not processed in the database."},
        {0x83BFC0EAu, "%3zConnecting to the database of %s."},
        {0x83BFC0EBu, "%1zThe library information of %*.*s could not be read."},
        {0x83BFC0EDu, "%1zThe data set %s must be processed in the database (SQLGENERATION=DBMUST), but it cannot be."},
        {0x83BFC0F7u, "%3zConnection string of %s: %*.*s"},
        {0x83BFC0F8u, "%3zConnection options of %s: %*.*s"},
        {0x83BFC10Du, "%1zThere is not enough memory to list the valid engines."},
        {0x83BFC190u, "%1zA text could not be converted from UTF-16 within %d tries (%lld units): %s"},
        {0x83BFC191u, "%1zThere is not enough memory to convert a text of %lld units (%lld bytes): %s"},
        {0x83BFC192u, "%1zA text could not be converted from UTF-16: %s"},
        {0x83BFC195u, "%1zA text could not be converted to UTF-16 within %d tries (pool%s, %d bytes): %s"},
        {0x83BFC196u, "%1zThere is not enough memory to convert a text of %d bytes (%lld bytes, pool%s): %s"},
        {0x83BFC197u, "%1zA text could not be converted to UTF-16 (pool%s): %s"},
        {0x803FE813u, "%2zSome characters could not be converted and were substituted."},
        {0x803FE808u, "%1zThe text cannot be converted to the session encoding."},
    };
    // Uses find because the map is const, which rules out operator[], and because at() would throw
    // for an unknown number. The match is on the exact number: 0x83BFC085 and 0x83BFC087 are
    // found, but 0x83BFC086, which lies between them, is not, and no neighbour's text stands in
    // for it.
    auto found = texts.find(id);
    // The end iterator must not be dereferenced, so the test comes first and an unknown number
    // becomes nullptr.
    return found != texts.end() ? found->second : nullptr;
}

}  // namespace lfxhost
