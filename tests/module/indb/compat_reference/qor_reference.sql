-- The formatting functions and the DBC.Functions view of the compatibility
-- schema as they were written in PL/pgSQL and over citext, in a schema of
-- their own (qor_reference): the tests compare the schema's present
-- definitions with them, value by value and error by error.  Kept as they
-- were; nothing but the tests reads them.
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

CREATE OR REPLACE FUNCTION qor_reference.qor_format_parts(fmt text, OUT name text, OUT width int, OUT decimals int)
LANGUAGE plpgsql IMMUTABLE AS $$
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

CREATE OR REPLACE FUNCTION qor_reference.qor_put_number(v double precision, fmt text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE f record; w int; s text;
BEGIN
  SELECT * INTO f FROM qor_reference.qor_format_parts(fmt);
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

CREATE OR REPLACE FUNCTION qor_reference.qor_put(v anyelement, fmt text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE f record; t regtype := pg_typeof(v);
BEGIN
  SELECT * INTO f FROM qor_reference.qor_format_parts(fmt);
  IF t IN ('text'::regtype, 'varchar'::regtype, 'bpchar'::regtype, 'unknown'::regtype) THEN
    IF f.name NOT LIKE '$%' THEN
      RAISE EXCEPTION 'General error in UDF qor_put: a numeric format for a character value' USING ERRCODE = '39000';
    END IF;
    RETURN rpad(coalesce(v::text, ''), coalesce(f.width, length(coalesce(v::text, ''))));
  ELSIF t IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype, 'float4'::regtype, 'float8'::regtype,
              'numeric'::regtype) THEN
    RETURN qor_reference.qor_put_number(v::text::double precision, fmt);
  ELSIF t = 'date'::regtype THEN
    RETURN qor_reference.qor_put_number((v::text::date - date '1960-01-01')::double precision, fmt);
  END IF;
  RAISE EXCEPTION 'General error in UDF qor_put: values of type % cannot be formatted', t USING ERRCODE = '39000';
END $$;

-- The form with a locale and an encoding: this server formats the same way
-- in every locale.
CREATE OR REPLACE FUNCTION qor_reference.qor_puti(v anyelement, fmt text, locale text, encoding text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  RETURN qor_reference.qor_put(v, fmt);
END $$;
