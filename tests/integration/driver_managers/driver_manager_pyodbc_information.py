import os, re, sys, pyodbc
# The ODBC headers the build uses (iODBC's or unixODBC's: their numbers are the same).
include = os.environ.get('OMBREL_ODBC_INCLUDE_DIR', '/usr/include/iodbc')
header = open(include + '/sql.h').read() + open(include + '/sqlext.h').read()
names = {m.group(1): int(m.group(2), 0) for m in re.finditer(r'#define\s+(SQL_\w+)\s+\(?(-?(?:0x[0-9A-Fa-f]+|\d+))L?\)?\s', header)}
for m in re.finditer(r'#define\s+(SQL_\w+)\s+(SQL_\w+)\s', header):
    if m.group(2) in names: names.setdefault(m.group(1), names[m.group(2)])
names.setdefault('SQL_CONVERT_GUID', 173)
odbc = re.search(r'#define SQL_ODBC_KEYWORDS((?:\s*\\?\s*"[^"]*")+)', header).group(1)
odbc_words = set(w.upper() for w in ''.join(re.findall(r'"([^"]*)"', odbc)).split(','))
want = {
  'SQL_DRIVER_NAME': ('Norvex Ombrel ODBC Driver',) * 2, 'SQL_DBMS_NAME': ('Norvex Ombrel',) * 2,
  'SQL_DBMS_VER': ('03.00.0000', '04.00.0000'), 'SQL_IDENTIFIER_QUOTE_CHAR': ('"',) * 2,
  'SQL_CATALOG_NAME_SEPARATOR': ('.',) * 2, 'SQL_MAX_COLUMN_NAME_LEN': (0, 0), 'SQL_TXN_CAPABLE': (0, 0),
  'SQL_MAX_SCHEMA_NAME_LEN': (256, 256), 'SQL_GETDATA_EXTENSIONS': (11, 11), 'SQL_SCROLL_OPTIONS': (1, 1),
  'SQL_SPECIAL_CHARACTERS': ('', '$'), 'SQL_STRING_FUNCTIONS': (0x00F75FFF, 0x00FD7FDF),
  'SQL_SQL92_PREDICATES': (0x3F07, 0x3E07), 'SQL_CONVERT_VARCHAR': (0x00A2F99D, 0x00A2F9FD),
  'SQL_CONVERT_DATE': (0x00808100, 0x00A2F9DD),
}
for engine, connection in enumerate(['DSN=ombrel;EngineVersion=Ombrel engine version 3', 'DSN=ombrel;EngineVersion=DuckDB']):
    c = pyodbc.connect(connection, autocommit=True)
    bad = []
    for name, values in want.items():
        got = c.getinfo(names[name])
        if got != values[engine]:
            bad.append((name, got))
    print('engine', engine, 'info', bad)
    keywords = c.getinfo(names['SQL_KEYWORDS'])
    words = keywords.split(',') if keywords else []
    print('engine', engine, 'keywords', len(words) > 0 if engine else keywords == '',
          not any(w.upper() in odbc_words for w in words), words == sorted(words))
    cur = c.cursor()
    shapes = {
      'primaryKeys': (lambda: cur.primaryKeys('t'), ['TABLE_CAT', 'TABLE_SCHEM', 'TABLE_NAME', 'COLUMN_NAME', 'KEY_SEQ', 'PK_NAME']),
      'foreignKeys': (lambda: cur.foreignKeys('t'), ['PKTABLE_CAT', 'PKTABLE_SCHEM', 'PKTABLE_NAME', 'PKCOLUMN_NAME', 'FKTABLE_CAT', 'FKTABLE_SCHEM', 'FKTABLE_NAME', 'FKCOLUMN_NAME', 'KEY_SEQ', 'UPDATE_RULE', 'DELETE_RULE', 'FK_NAME', 'PK_NAME', 'DEFERRABILITY']),
      'statistics': (lambda: cur.statistics('t'), ['TABLE_CAT', 'TABLE_SCHEM', 'TABLE_NAME', 'NON_UNIQUE', 'INDEX_QUALIFIER', 'INDEX_NAME', 'TYPE', 'ORDINAL_POSITION', 'COLUMN_NAME', 'ASC_OR_DESC', 'CARDINALITY', 'PAGES', 'FILTER_CONDITION']),
      'procedures': (lambda: cur.procedures(), ['PROCEDURE_CAT', 'PROCEDURE_SCHEM', 'PROCEDURE_NAME', 'NUM_INPUT_PARAMS', 'NUM_OUTPUT_PARAMS', 'NUM_RESULT_SETS', 'REMARKS', 'PROCEDURE_TYPE']),
      'procedureColumns': (lambda: cur.procedureColumns(), ['PROCEDURE_CAT', 'PROCEDURE_SCHEM', 'PROCEDURE_NAME', 'COLUMN_NAME', 'COLUMN_TYPE', 'DATA_TYPE', 'TYPE_NAME', 'COLUMN_SIZE', 'BUFFER_LENGTH', 'DECIMAL_DIGITS', 'NUM_PREC_RADIX', 'NULLABLE', 'REMARKS', 'COLUMN_DEF', 'SQL_DATA_TYPE', 'SQL_DATETIME_SUB', 'CHAR_OCTET_LENGTH', 'ORDINAL_POSITION', 'IS_NULLABLE']),
      'rowIdColumns': (lambda: cur.rowIdColumns('t'), ['SCOPE', 'COLUMN_NAME', 'DATA_TYPE', 'TYPE_NAME', 'COLUMN_SIZE', 'BUFFER_LENGTH', 'DECIMAL_DIGITS', 'PSEUDO_COLUMN']),
    }
    wrong = []
    for name, (call, columns) in shapes.items():
        rows = call().fetchall()
        if rows or [d[0].upper() for d in cur.description] != columns:
            wrong.append((name, rows, [d[0] for d in cur.description]))
    print('engine', engine, 'shapes', wrong)
    rows = cur.getTypeInfo(0).fetchall()
    print('engine', engine, 'types', [r[1] for r in rows], [r[0] for r in rows if r[1] == 12],
          [(r[13], r[14], r[15], r[16], r[11]) for r in rows if r[1] == 93])
    print('engine', engine, 'time', cur.getTypeInfo(92).fetchall(), len(cur.description))
    try:
        cur.getTypeInfo(13)
    except pyodbc.Error as e:
        print('engine', engine, 'refused', e.args[0])
