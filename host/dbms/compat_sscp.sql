-- The crossproducts aggregate of the in-database bridge: one pass over a
-- table computes the counts, sums and crossproducts of each group, and
-- PostgreSQL's parallel workers can share the pass.  The bridge uses it
-- when it is there (and its caller may execute it), and plain SQL sums
-- otherwise.  Apply it after compat_schema.sql, as a superuser (functions
-- in C need one), once the library lfx_sscp.so is in the server's library
-- directory (cmake --install, or copy build/lib/lfx_sscp.so to
-- `pg_config --pkglibdir`):
--
--     psql -d DATABASE -v ON_ERROR_STOP=1 -f host/dbms/compat_sscp.sql
--
-- lfx_bridge.qor_sscp(w, f, x1, ..., xp) (or (w, f, ARRAY[x1, ..., xp])
-- for rows of more values than a call takes) returns 6 counts, the p sums
-- of u*x and the lower triangle of the crossproducts by rows
-- (host/dbms/pg_sscp/lfx_sscp.c describes them).
CREATE SCHEMA IF NOT EXISTS lfx_bridge;
GRANT USAGE ON SCHEMA lfx_bridge TO PUBLIC;
-- An older version took the values as one array only.
DROP AGGREGATE IF EXISTS lfx_bridge.qor_sscp(float8, float8, float8[]);
DROP FUNCTION IF EXISTS lfx_bridge.qor_sscp_step(float8[], float8, float8, float8[]);
CREATE OR REPLACE FUNCTION lfx_bridge.qor_sscp_step(float8[], float8, float8, VARIADIC "any") RETURNS float8[]
    AS 'lfx_sscp', 'qor_sscp_step' LANGUAGE C IMMUTABLE PARALLEL SAFE;
CREATE OR REPLACE FUNCTION lfx_bridge.qor_sscp_combine(float8[], float8[]) RETURNS float8[]
    AS 'lfx_sscp', 'qor_sscp_combine' LANGUAGE C IMMUTABLE PARALLEL SAFE;
CREATE OR REPLACE AGGREGATE lfx_bridge.qor_sscp(float8, float8, VARIADIC "any") (
    SFUNC = lfx_bridge.qor_sscp_step,
    STYPE = float8[],
    COMBINEFUNC = lfx_bridge.qor_sscp_combine,
    PARALLEL = SAFE
);
GRANT EXECUTE ON FUNCTION lfx_bridge.qor_sscp_step(float8[], float8, float8, "any"),
    lfx_bridge.qor_sscp_combine(float8[], float8[]), lfx_bridge.qor_sscp(float8, float8, "any") TO PUBLIC;
