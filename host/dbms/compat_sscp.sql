-- The crossproducts aggregate of the in-database bridge: one pass over a
-- table computes the counts, sums and crossproducts of each group, and
-- PostgreSQL's parallel workers can share the pass.  The bridge uses it
-- when it is there (and its caller may execute it), and plain SQL sums
-- otherwise.  Apply it after compat_schema.sql, as a superuser (functions
-- in C need one), once the library lfx_sscp.so is in the server's library
-- directory (cmake --install, or copy build/lib/lfx_sscp.so to
-- `pg_config --pkglibdir`); apply it again whenever a new lfx_sscp.so is
-- installed (it replaces the definitions of an older one):
--
--     psql -d DATABASE -v ON_ERROR_STOP=1 -f host/dbms/compat_sscp.sql
--
-- lfx_bridge.qor_sscp(w, f, x1, ..., xp) (or (w, f, ARRAY[x1, ..., xp])
-- for rows of more values than a call takes) returns 6 counts, the p sums
-- of u*(x - c), the lower triangle of the crossproducts about the centre c
-- by rows, c and the smallest and largest values
-- (host/dbms/pg_sscp/lfx_sscp.c describes them).  Its transition state is
-- internal (a struct in the server's memory that buffers rows in blocks),
-- handed between parallel workers as bytea by the serial and deserial
-- functions; the final function returns the float8[].
CREATE SCHEMA IF NOT EXISTS lfx_bridge;
GRANT USAGE ON SCHEMA lfx_bridge TO PUBLIC;
-- Older versions: the values as one array only, and then a float8[] state
-- (the aggregate itself is made anew each time, with its grant).
DROP AGGREGATE IF EXISTS lfx_bridge.qor_sscp(float8, float8, float8[]);
DROP FUNCTION IF EXISTS lfx_bridge.qor_sscp_step(float8[], float8, float8, float8[]);
DROP AGGREGATE IF EXISTS lfx_bridge.qor_sscp(float8, float8, "any");
DROP FUNCTION IF EXISTS lfx_bridge.qor_sscp_step(float8[], float8, float8, "any");
DROP FUNCTION IF EXISTS lfx_bridge.qor_sscp_combine(float8[], float8[]);
CREATE OR REPLACE FUNCTION lfx_bridge.qor_sscp_add(internal, float8, float8, VARIADIC "any") RETURNS internal
    AS 'lfx_sscp', 'qor_sscp_add' LANGUAGE C IMMUTABLE PARALLEL SAFE;
CREATE OR REPLACE FUNCTION lfx_bridge.qor_sscp_merge(internal, internal) RETURNS internal
    AS 'lfx_sscp', 'qor_sscp_merge' LANGUAGE C IMMUTABLE PARALLEL SAFE;
CREATE OR REPLACE FUNCTION lfx_bridge.qor_sscp_serialize(internal) RETURNS bytea
    AS 'lfx_sscp', 'qor_sscp_serialize' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE OR REPLACE FUNCTION lfx_bridge.qor_sscp_deserialize(bytea, internal) RETURNS internal
    AS 'lfx_sscp', 'qor_sscp_deserialize' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE OR REPLACE FUNCTION lfx_bridge.qor_sscp_result(internal) RETURNS float8[]
    AS 'lfx_sscp', 'qor_sscp_result' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE AGGREGATE lfx_bridge.qor_sscp(float8, float8, VARIADIC "any") (
    SFUNC = lfx_bridge.qor_sscp_add,
    STYPE = internal,
    FINALFUNC = lfx_bridge.qor_sscp_result,
    COMBINEFUNC = lfx_bridge.qor_sscp_merge,
    SERIALFUNC = lfx_bridge.qor_sscp_serialize,
    DESERIALFUNC = lfx_bridge.qor_sscp_deserialize,
    PARALLEL = SAFE
);
GRANT EXECUTE ON FUNCTION lfx_bridge.qor_sscp_add(internal, float8, float8, "any"),
    lfx_bridge.qor_sscp_merge(internal, internal), lfx_bridge.qor_sscp_serialize(internal),
    lfx_bridge.qor_sscp_deserialize(bytea, internal), lfx_bridge.qor_sscp_result(internal),
    lfx_bridge.qor_sscp(float8, float8, "any") TO PUBLIC;
