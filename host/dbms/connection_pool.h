// The connections of a step to its database servers.  Everything that
// talks to a server during a step (opening a member, the table-services
// sessions of the in-database test, submitted code, the bridge's query)
// asks for a connection here and gives it back; one connection per
// connection string and search path serves all of them, opened on the
// first request and closed when the step ends.  A connection costs the
// server a new process and a password exchange (tens of milliseconds)
// and starts with cold catalogue caches, so the step's many short
// queries go much faster through one.
//
// Holders share a connection at the same time (the in-database test keeps
// a table-services session open while its submitted code runs): every
// statement is run to completion before the call that runs it returns,
// so their statements never interleave on the wire (the DISCARD TEMP that
// a connection given back gets when it is taken again excepted: the new
// holder's first statement reads its result first).  What a holder
// changes in the connection's state beyond its statements it puts back
// before it lets the connection go (the notice receiver); temporary
// tables (which only statements other than the host's own queries make,
// dbms_note_statement) are dropped once the last holder let go, before
// anyone takes it again.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

struct pg_conn;
struct pg_result;

namespace lfxhost {

class session;

// A connection for conninfo (libpq's key='value' form, without the
// library's schema key) with the search path set to search_path (empty:
// the server's default).  Null with error (the server's words, never the
// password) when it cannot be made.
pg_conn* dbms_acquire(const std::string& conninfo, const std::string& search_path, std::string& error);
// Starts opening the connection that dbms_acquire(conninfo, search_path)
// will ask for on a thread of its own, so that the exchange with the
// server goes on while the step loads its procedure.  The first request
// for it waits for it and takes it, or the error it met; a step's end
// closes it when no one took it.  Nothing when such a connection is open
// or being opened.
void dbms_open_ahead(const std::string& conninfo, const std::string& search_path);
// Maps the client library (libpq and its TLS, Kerberos and LDAP libraries)
// when it is not yet mapped.  dbms_open_ahead does so on the calling
// thread: the system's loader takes one library at a time, so a thread
// loading it would wait for the procedure's own loading.
void dbms_load_client_library();
// Why the client library cannot be loaded (it is loaded first if it was
// not); empty when it is loaded.
std::string dbms_client_library_error();
// Readies the random numbers of libpq's TLS library, which the password
// exchange's nonce draws on: the first time, the library reads its
// configuration and registers itself with the system loader, some
// milliseconds.  dbms_open_ahead does so on the calling thread once the
// startup packet is sent, while the server starts its process, so that
// the thread finishing the connection answers the server at once.
void dbms_ready_tls_random();
// The server's current schema of a connection from dbms_acquire, as a
// query of it found it (an empty text when no schema of the search path
// exists), kept while the connection lives: the table-services sessions
// of a step ask it each.  Forgotten when a statement that may change it
// runs (dbms_note_statement: every statement other than a query or the
// creation of a temporary table).
void dbms_note_current_schema(pg_conn* connection, const std::string& schema);
// False when it is not known.
bool dbms_known_current_schema(pg_conn* connection, std::string& schema);
// Whether the crossproducts aggregate is usable on the connection, as a
// query of it found, kept and forgotten as the current schema is.
void dbms_note_sscp_usable(pg_conn* connection, bool usable);
// False when it is not known.
bool dbms_known_sscp_usable(pg_conn* connection, bool& usable);
// The text of a statement about to run on the connection that is not the
// host's own (the in-database code's, submitted code): one that is not a
// query may make temporary tables, which are dropped before the
// connection's next holder takes it.
void dbms_note_statement(pg_conn* connection, std::string_view sql);
// Whether a statement only reads: a query (SELECT or WITH) that neither
// calls set_config nor makes a table (INTO).
bool dbms_is_query(std::string_view sql);
// The statement with each call of a published function (qor_put,
// qor_puti, qor_littleendian, qor_tacorr, qor_tovb) written without a
// schema qualified with the schema the catalogue has it in (syslib before
// the connection's current schema; syslib when it has it in neither), so
// that no function of the same name that another login made in a schema
// of the search path is called in its place.
std::string dbms_qualify_published(pg_conn* connection, const std::string& sql);
// The columns of a query (from the connection) that give the schema of each
// published function, in one order, NULL for one the catalogue does not
// have; dbms_note_published keeps their values of a result's row (from
// first_column on) for the connection, as dbms_note_current_schema keeps
// the current schema.
std::string dbms_published_schema_columns();
void dbms_note_published(pg_conn* connection, const pg_result* result, int row, int first_column);
// Runs a statement of the in-database code (a table-services statement,
// submitted code) as PQexec does, its published functions qualified
// (dbms_qualify_published), and a query outside a transaction in a
// read-only transaction of its own, so that no function it calls writes.
pg_result* dbms_exec_statement(pg_conn* connection, const std::string& sql);
// Whether the text holds the word (lower case; the text's letters
// compared regardless of case) between characters that are not letters,
// digits or underscores.
bool dbms_holds_word(std::string_view text, std::string_view word);
// A failed statement's text for the log: the server's own words without
// its severity word, or, when the server sent none (the connection ended,
// the client library's own error), the client library's text for the
// result or else the connection, its lines joined into one.
std::string dbms_error_text(const pg_result* result, const pg_conn* connection);
// Keeps why lfx itself closed the connection (a server that did not answer):
// what dbms_error_text gives for the statements that fail on it, in place
// of the client library's words for a connection the server closed.
void dbms_note_abandoned(const pg_conn* connection, const std::string& why);
// Keeps the reason the server gives when it ends the connection (for
// dbms_error_text), and writes its other notices into the log
// (dbms_take_notice).  Every connection the pool opens has it; a statement
// that takes the notices for a while gives them back with this.
void dbms_watch_notices(pg_conn* connection);
// What a notice of the server on the connection means to the step: a
// FATAL message (or a WARNING that the server ends the session) is the
// reason the connection ended; a WARNING is written into the log as a
// warning, with the severity the server sent; a lesser notice (NOTICE,
// INFO, ...) as a note under MSGLEVEL=I, dropped otherwise.  Notices that
// come while a connection is opened ahead wait for the step's thread.
// True when the notice was taken (logged or kept as a reason).
// A lesser notice and a WARNING wait for the end of the statement they
// came in, and are written once for each kind (dbms_notice_key) with the
// number of times it came.
bool dbms_take_notice(const pg_conn* connection, const pg_result* result);
// What tells notices of one kind from others: the severity, the SQLSTATE
// and where the server raised it (a function's line), or, without that,
// its words.
std::string dbms_notice_key(const pg_result* result);
// A statement on the connection ended (its result came): its notices go
// into the log.
void dbms_statement_ended(const pg_conn* connection);
// The notices still held (a statement without its result), into the log.
void dbms_write_held_notices();
// The client library's text of a failure as one line: its lines (and the
// tabs that indent them) joined with one blank, no blank at the end.
std::string dbms_one_line(std::string_view text);
// Gives back a connection from dbms_acquire.
void dbms_release(pg_conn* connection);
// Closes every connection that no one holds (at the end of a step), once
// those being opened ahead are open; the step's snapshots end first.
void dbms_close_idle();
// As dbms_close_idle, but the openings under way are abandoned first: an
// opener waiting for the server stops at once, and is joined.
void dbms_abandon_openings();

// The step's snapshot of a database: a transaction at REPEATABLE READ that
// one read of a table began (the crossproducts computed in the server) and
// that later reads of the step (the copy of the rows for OUTPUT) run in,
// so that they all see the same rows.
enum class dbms_snapshot { none, held, lost };
// Keeps the open transaction of a connection from dbms_acquire as the
// step's snapshot for its connection string and search path: the
// connection stays open, its transaction with it, to the step's end, and
// no other request shares it but those of dbms_acquire_snapshot.
void dbms_keep_snapshot(pg_conn* connection);
// The connection that holds the step's snapshot for conninfo and
// search_path, taken as dbms_acquire takes one (held).  Null when no
// snapshot was kept in this step (none), or when one was and its
// transaction has ended since (lost: the server ended the connection or a
// statement failed in it).
pg_conn* dbms_acquire_snapshot(const std::string& conninfo, const std::string& search_path, dbms_snapshot& state);
// Ends the step's snapshot of a connection (a statement failed in it, which
// ends its transaction): its transaction is rolled back, and later reads
// take their own.
void dbms_drop_snapshot(pg_conn* connection);

// Splits a connection string of key='value' pairs into libpq's part, in
// one spelling whatever the quoting, and the library's schema; false when
// the text is not a connection string.
// The keys given are taken out too, into taken (their last values).
bool dbms_split_conninfo(const std::string& text, std::string& rest, std::string& schema,
                         std::initializer_list<const char*> keys = {},
                         std::map<std::string, std::string>* taken = nullptr);

// The time-outs of a connection, in seconds, unless its library's
// CONNECT_TIMEOUT= and QUERY_TIMEOUT= (the connection string's keys
// connect_timeout and query_timeout) say otherwise; 0 is none.  Opening a
// connection may take the first; every statement the second (the server's
// statement_timeout), and a server that says nothing for five seconds
// longer is abandoned (dbms_limit_silence).
inline constexpr int dbms_default_connect_timeout = 30;
inline constexpr int dbms_default_query_timeout = 3600;
// The longest a connection's server may say nothing while a statement
// runs (seconds; 0 no limit): past it, or half a second after a cancel
// request at an interrupt that the server did not answer, the connection
// is abandoned with a warning that says so, and the statement fails.
void dbms_limit_silence(pg_conn* connection, int seconds);
// Ends a COPY's rows early, at an interrupt: the server is asked to cancel
// the COPY and the rows still on their way are read and dropped, until the
// COPY has ended (its result, the server's error or the end of the
// connection, is then the next) or, when the server goes on sending for
// half a second after the cancel request, the connection is abandoned as
// above.
void dbms_stop_copy(pg_conn* connection);
// A value of a libpq connection string: quoted, quotes and backslashes
// escaped.
std::string dbms_conninfo_value(const std::string& value);

// Closes the step's connections when each step ends.
void add_dbms_connection_service(session& s);

}  // namespace lfxhost
