-- The DBC.Functions view of the compatibility schema as it was over citext,
-- in a schema of its own (qor_reference): the tests compare the answers of
-- the present view to the in-database code's queries with its answers.
-- Kept as it was; nothing but the tests reads it.
CREATE SCHEMA IF NOT EXISTS qor_reference;

CREATE OR REPLACE VIEW qor_reference.functions AS
SELECT upper(n.nspname)::citext AS databasename,
       upper(p.proname)::citext AS functionname,
       (upper(p.proname) || '_' || p.oid::text)::citext AS specificname,
       upper(current_schema())::citext AS "database",
       upper(n.nspname)::text AS "DatabaseName",
       upper(p.proname)::text AS "FunctionName",
       (upper(p.proname) || '_' || p.oid::text)::text AS "SpecificName",
       upper(n.nspname)::text AS "Database",
       upper(p.proname)::text AS "Function",
       (CASE p.prokind WHEN 'a' THEN 'A' WHEN 'p' THEN 'P' ELSE 'F' END)::char(1) AS "FunctionType",
       2::int2 AS "CharacterType",
       'P'::char(1) AS "ExecProtectionMode",
       (CASE p.prokind WHEN 'p' THEN 'P' ELSE 'F' END)::char(1) AS "RoutineKind",
       (CASE p.prolang WHEN (SELECT oid FROM pg_catalog.pg_language WHERE lanname = 'c') THEN 'C' ELSE 'S' END)::char(1)
         AS "ParameterStyle",
       p.pronargs::int4 AS "NumParameters",
       1::int4 AS "MaxOutParameters",
       (CASE WHEN p.proisstrict THEN 'N' ELSE 'Y' END)::char(1) AS "NullCall"
FROM pg_catalog.pg_proc p
JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace;
