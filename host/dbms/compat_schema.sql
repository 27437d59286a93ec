-- Compatibility schema for the in-database path on PostgreSQL 15.
--
-- The procedure's in-database code speaks to a "TERADATA" engine: it asks
-- the catalogue views DBC.Columns, DBC.Functions, DBC.DBCInfoV, DBC.Dbase,
-- DBC.TVM, DBC.UdfInfo and DBC.TVFields and calls
-- the published functions QOR_PUT, QOR_PUTI, QOR_LITTLEENDIAN, QOR_TACORR
-- and QOR_TOVB.  This script gives a PostgreSQL database those names.
-- The test fixture applies it to its private server; an administrator
-- applies it once to every database that libraries of engine POSTGRES
-- reach (as the database owner):
--
--     psql -d DATABASE -v ON_ERROR_STOP=1 -f compat_schema.sql
--
-- It needs a server built with ICU (the case-blind collation of the
-- catalogue's names).
-- Running it again replaces the views and functions.  Dropping the schemas
-- dbc and syslib removes it again.  Nothing here stores a password or
-- reads one.

CREATE SCHEMA IF NOT EXISTS dbc;
CREATE SCHEMA IF NOT EXISTS syslib;
GRANT USAGE ON SCHEMA dbc, syslib TO PUBLIC;

-- Every operator, function and type the views and functions below name is
-- bound to the one in pg_catalog: the script reads them with nothing else
-- on its search path, and the functions that resolve names as they run
-- (the PL/pgSQL ones) carry their own search path.  An operator or
-- function that another login made in a schema of a caller's search path
-- (an "=" of two regtypes, a pg_typeof of a double) is then never run in
-- their place, with the caller's rights.
SET search_path = pg_catalog, pg_temp;

-- The names of the catalogue that compare without regard to case: text in
-- a case-blind collation, so that the queries compare them by the server's
-- own "=" of two texts (an operator of a type of its own, an extension's,
-- would be found beside one of the same types in the caller's schema).
CREATE COLLATION IF NOT EXISTS dbc.case_blind (provider = icu, locale = 'und-u-ks-level2', deterministic = false);

-- The two-character type code of a column, as the catalogue of the engine
-- the in-database code expects would give it.  Types without a code get
-- "XX", which the procedure treats as unrecognized.
-- (The body is bound as the script runs, and the function can still be
-- inlined into the queries that call it.)
CREATE OR REPLACE FUNCTION dbc.column_type_code(type_oid oid) RETURNS char(2)
LANGUAGE sql IMMUTABLE
RETURN CASE type_oid
    WHEN 'int4'::regtype THEN 'I '
    WHEN 'int2'::regtype THEN 'I2'
    WHEN 'int8'::regtype THEN 'I8'
    WHEN 'float4'::regtype THEN 'F '
    WHEN 'float8'::regtype THEN 'F '
    WHEN 'numeric'::regtype THEN 'D '
    WHEN 'varchar'::regtype THEN 'CV'
    WHEN 'text'::regtype THEN 'CV'
    WHEN 'bpchar'::regtype THEN 'CF'
    WHEN 'date'::regtype THEN 'DA'
    WHEN 'timestamp'::regtype THEN 'TS'
    WHEN 'timestamptz'::regtype THEN 'SZ'
    WHEN 'time'::regtype THEN 'AT'
    WHEN 'timetz'::regtype THEN 'TZ'
    WHEN 'interval'::regtype THEN 'DS'
    WHEN 'bytea'::regtype THEN 'BV'
    ELSE 'XX' END::char(2);

-- DBC.Columns: one row per column of every table, view and temporary
-- table.  Views have NULL types (their columns are not typed in the
-- catalogue the in-database code expects).  The lower-case names are the
-- ones the procedure's queries write without quotes; they compare without
-- regard to case.
-- Dropped first: an older version had other column types.
DROP VIEW IF EXISTS dbc.columns;
CREATE OR REPLACE VIEW dbc.columns AS
SELECT n.nspname::text COLLATE dbc.case_blind AS databasename,
       c.relname::text COLLATE dbc.case_blind AS tablename,
       a.attnum::int4 AS columnid,
       CASE WHEN c.relkind = 'v' THEN NULL ELSE dbc.column_type_code(a.atttypid) END AS "ColumnType",
       a.attname::varchar(128) AS "ColumnName",
       (CASE
          WHEN a.atttypid IN ('varchar'::regtype, 'bpchar'::regtype) AND a.atttypmod > 4 THEN a.atttypmod - 4
          WHEN a.atttypid IN ('varchar'::regtype, 'text'::regtype) THEN 64000
          WHEN t.typlen > 0 THEN t.typlen
          ELSE NULL END)::int4 AS "ColumnLength",
       (CASE WHEN a.atttypid = 'numeric'::regtype AND a.atttypmod >= 4
             THEN ((a.atttypmod - 4) >> 16) & 65535 END)::int4 AS "DecimalTotalDigits",
       (CASE WHEN a.atttypid = 'numeric'::regtype AND a.atttypmod >= 4
             THEN (a.atttypmod - 4) & 65535 END)::int4 AS "DecimalFractionalDigits"
FROM pg_catalog.pg_attribute a
JOIN pg_catalog.pg_class c ON c.oid = a.attrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'v', 'p', 'm', 'f');

-- DBC.Functions: the functions of every schema, names in upper case.  The
-- column "database" is the current schema, so that the bare word DATABASE
-- in a query names it.  The names are text in the default collation:
-- upper-case names compare with the upper-case names the queries write as
-- they would without regard to case, and a new session's first comparison
-- or sort in the case-blind collation (opening its collator) is not spent
-- on a query that every in-database fit makes.
-- Dropped first: an older version had other column types.
DROP VIEW IF EXISTS dbc.functions;
CREATE OR REPLACE VIEW dbc.functions AS
SELECT upper(n.nspname)::text AS databasename,
       upper(p.proname)::text AS functionname,
       (upper(p.proname) || '_' || p.oid::text)::text AS specificname,
       upper(current_schema())::text AS "database",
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

-- DBC.DBCInfoV: the release row.
DROP VIEW IF EXISTS dbc.dbcinfov;
CREATE OR REPLACE VIEW dbc.dbcinfov AS
SELECT 'Release'::text COLLATE dbc.case_blind AS infokey, ('PostgreSQL ' || current_setting('server_version'))::varchar(64) AS infodata;

-- The catalogue of the functions' arguments, as the arguments listing
-- asks it: DBC.Dbase (one row per schema), DBC.TVM and DBC.UdfInfo (one
-- row per function; TVM holds nothing else here, since nothing else is
-- asked of it) and DBC.TVFields (one row per argument, in order, then a
-- row RETURN0 for the result of a function without output arguments).
-- The listing's query refers to its own column aliases "Database" and
-- "Function" in WHERE and PARTITION BY, and to FieldId both quoted and
-- bare: the views carry those spellings as columns of their own, and
-- "database" is the current schema (the bare word DATABASE).  Unqualified
-- column names of that query occur in one view only.
CREATE OR REPLACE VIEW dbc.dbase AS
SELECT n.oid AS databaseid,
       upper(n.nspname)::text AS databasenamei,
       n.nspname::text AS databasename,
       upper(n.nspname)::text AS "Database",
       upper(current_schema())::text AS "database"
FROM pg_catalog.pg_namespace n;

CREATE OR REPLACE VIEW dbc.tvm AS
SELECT p.oid AS tvmid,
       p.pronamespace AS databaseid,
       upper(p.proname)::text AS tvmnamei,
       p.proname::text AS tvmname,
       'F'::char(1) AS tablekind,
       upper(p.proname)::text AS "Function"
FROM pg_catalog.pg_proc p;

CREATE OR REPLACE VIEW dbc.udfinfo AS
SELECT p.oid AS functionid,
       p.pronamespace AS databaseid,
       upper(p.proname)::text AS functionname,
       p.pronargs::int4 AS numparameters,
       (CASE WHEN p.proisstrict THEN 'N' ELSE 'Y' END)::char(1) AS nullcall
FROM pg_catalog.pg_proc p;

CREATE OR REPLACE VIEW dbc.tvfields AS
WITH arguments AS (
  SELECT p.oid AS tableid, a.n::int4 AS fieldid, a.type_oid,
         upper(coalesce(nullif(p.proargnames[a.n], ''), 'PARAMETER_' || a.n))::text AS fieldname,
         (CASE coalesce(p.proargmodes[a.n], 'i')
            WHEN 'i' THEN 'I' WHEN 'v' THEN 'I' WHEN 'o' THEN 'O' WHEN 'b' THEN 'B' ELSE 'O' END)::char(1)
           AS spparametertype
  FROM pg_catalog.pg_proc p
  CROSS JOIN LATERAL unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY AS a(type_oid, n)
  UNION ALL
  SELECT p.oid, (cardinality(p.proargtypes::oid[]) + 1)::int4, p.prorettype, 'RETURN0', 'R'
  FROM pg_catalog.pg_proc p
  WHERE p.prokind IN ('f', 'a', 'w') AND p.prorettype <> 'void'::regtype AND p.proargmodes IS NULL
)
SELECT a.tableid,
       a.fieldid,
       a.fieldid AS "FieldId",
       a.fieldname,
       dbc.column_type_code(a.type_oid) AS fieldtype,
       (CASE
          WHEN a.type_oid IN ('varchar'::regtype, 'text'::regtype) THEN 64000
          WHEN t.typlen > 0 AND t.typtype <> 'p' THEN t.typlen
          ELSE NULL END)::int4 AS maxlength,
       (CASE WHEN t.typcategory = 'S' THEN 2 ELSE 0 END)::int2 AS chartype,
       (CASE WHEN t.typcategory = 'S' THEN 'D' END)::char(1) AS collationflag,
       a.spparametertype
FROM arguments a
LEFT JOIN pg_catalog.pg_type t ON t.oid = a.type_oid;

GRANT SELECT ON dbc.columns, dbc.functions, dbc.dbcinfov, dbc.dbase, dbc.tvm, dbc.udfinfo, dbc.tvfields TO PUBLIC;

-- The published functions.  qor_put(value, format) formats a value as the
-- host would with a small set of formats:
--   w.d and Fw.d   fixed point, right-aligned in w characters
--   Ew.            E notation in w characters
--   BESTw.         the shortest of fixed and E notation that fits
--   $w. and $CHARw.  character values, left-aligned and cut to w
--   DATEw.         dates as 14DEC2026 (w of 9 or more), numbers as days
--                  since 1 January 1960
-- A format outside that set raises SQLSTATE 22023 (invalid parameter
-- value); a value of a type it cannot format raises "General error in UDF".
--
-- The format is tested whole and then cut at its point: the server's
-- regular expressions take a hundred times longer to hand back the parts
-- of a match (captures) than to say whether the text matches, which made
-- formatting a value cost a tenth of a millisecond.
CREATE OR REPLACE FUNCTION syslib.qor_format_parts(fmt text, OUT name text, OUT width int, OUT decimals int)
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, syslib, pg_temp AS $$
DECLARE u text := upper(btrim(fmt)); point int; head text;
BEGIN
  IF u IS NULL OR u !~ '^[$]?[A-Z_]*[0-9]*\.[0-9]*$' THEN
    RAISE EXCEPTION 'format % is not a valid format', fmt USING ERRCODE = '22023';
  END IF;
  point := strpos(u, '.');
  head := left(u, point - 1);
  name := rtrim(head, '0123456789');
  width := CASE WHEN head = name THEN NULL ELSE substr(head, length(name) + 1)::int END;
  decimals := CASE WHEN point = length(u) THEN 0 ELSE substr(u, point + 1)::int END;
  IF name NOT IN ('', 'F', 'E', 'BEST', '$', '$CHAR', 'DATE') THEN
    RAISE EXCEPTION 'format % is not known', fmt USING ERRCODE = '22023';
  END IF;
  IF width IS NOT NULL AND (width < 1 OR width > 32767 OR decimals >= width) THEN
    RAISE EXCEPTION 'format % has an invalid width', fmt USING ERRCODE = '22023';
  END IF;
END $$;

CREATE OR REPLACE FUNCTION syslib.qor_put_number(v double precision, fmt text) RETURNS text
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, syslib, pg_temp AS $$
DECLARE f record; w int; s text;
BEGIN
  SELECT * INTO f FROM syslib.qor_format_parts(fmt);
  IF f.name LIKE '$%' THEN
    RAISE EXCEPTION 'General error in UDF qor_put: a character format for a number' USING ERRCODE = '39000';
  END IF;
  IF v IS NULL THEN RETURN lpad('.', coalesce(f.width, 1)); END IF;
  IF f.name = 'DATE' THEN
    w := coalesce(f.width, 7);
    RETURN lpad(upper(to_char(date '1960-01-01' + floor(v)::int, CASE WHEN w >= 9 THEN 'DDMONYYYY' ELSE 'DDMONYY' END)), w);
  END IF;
  w := coalesce(f.width, CASE WHEN f.name = 'E' THEN 12 ELSE 12 END);
  IF f.name = 'E' THEN
    s := btrim(to_char(v, '9.' || repeat('9', greatest(w - 7, 1)) || 'EEEE'));
  ELSIF f.name = 'BEST' THEN
    s := v::text;
  ELSE
    s := to_char(round(v::numeric, f.decimals), 'FM' || repeat('9', greatest(w - f.decimals - 1, 1)) || '0'
                 || CASE WHEN f.decimals > 0 THEN '.' || repeat('0', f.decimals) ELSE '' END);
  END IF;
  IF length(s) > w THEN s := repeat('*', w); END IF;
  RETURN lpad(s, w);
END $$;

CREATE OR REPLACE FUNCTION syslib.qor_put(v anyelement, fmt text) RETURNS text
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, syslib, pg_temp AS $$
DECLARE f record; t regtype := pg_typeof(v);
BEGIN
  SELECT * INTO f FROM syslib.qor_format_parts(fmt);
  IF t IN ('text'::regtype, 'varchar'::regtype, 'bpchar'::regtype, 'unknown'::regtype) THEN
    IF f.name NOT LIKE '$%' THEN
      RAISE EXCEPTION 'General error in UDF qor_put: a numeric format for a character value' USING ERRCODE = '39000';
    END IF;
    RETURN rpad(coalesce(v::text, ''), coalesce(f.width, length(coalesce(v::text, ''))));
  ELSIF t IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype, 'float4'::regtype, 'float8'::regtype,
              'numeric'::regtype) THEN
    RETURN syslib.qor_put_number(v::text::double precision, fmt);
  ELSIF t = 'date'::regtype THEN
    RETURN syslib.qor_put_number((v::text::date - date '1960-01-01')::double precision, fmt);
  END IF;
  RAISE EXCEPTION 'General error in UDF qor_put: values of type % cannot be formatted', t USING ERRCODE = '39000';
END $$;

-- The form with a locale and an encoding: this server formats the same way
-- in every locale.
CREATE OR REPLACE FUNCTION syslib.qor_puti(v anyelement, fmt text, locale text, encoding text) RETURNS text
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, syslib, pg_temp AS $$
BEGIN
  RETURN syslib.qor_put(v, fmt);
END $$;

-- Byte order of the server (1: little-endian), and two helpers of the
-- crossproducts computation.
CREATE OR REPLACE FUNCTION syslib.qor_littleendian() RETURNS int4
LANGUAGE sql IMMUTABLE RETURN 1;

-- The packed lower triangle of x'x for one row x, weighted by u.
CREATE OR REPLACE FUNCTION syslib.qor_tacorr(x double precision[], u double precision) RETURNS double precision[]
LANGUAGE sql IMMUTABLE STRICT
BEGIN ATOMIC
  SELECT array_agg(u * x[i] * x[j] ORDER BY i, j)
  FROM generate_subscripts(x, 1) AS i, generate_subscripts(x, 1) AS j WHERE j <= i;
END;

-- A double-precision value as its decimal text that reads back exactly.
CREATE OR REPLACE FUNCTION syslib.qor_tovb(v double precision) RETURNS text
LANGUAGE sql IMMUTABLE STRICT RETURN v::text;

GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA syslib TO PUBLIC;
