// Both driver managers find the driver through their odbcinst.ini, load it and
// reach it on a connect. Until the driver can sign in, a connect is refused by
// the driver itself with HY000, never by the manager (IM0xx: driver not found,
// not loadable, or missing an entry point).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "../test_process.h"
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace {

using ombrel::testing::Env;
using ombrel::testing::RunCommand;

// Each test here runs a real client process against a driver manager. The test writes ini files
// into a folder of its own, puts environment settings before the client's command so that the
// manager looks there, and searches the text the client printed. The test process never loads a
// driver or changes its own environment, so a crash in the client shows up as missing text.
class DriverManagers : public ::testing::Test {
 protected:
  // The path is copied into `dir`, but it is of use just as long as `folder` lives, so tests must
  // finish with their files before TearDown.
  void SetUp() override {
    folder = std::make_unique<OmbrelTest::TempFolder>("ombrel_dm_");
    dir = folder->path();
  }
  // GoogleTest calls this after a failed ASSERT too, so the folder is released on an early return
  // from a test body.
  void TearDown() override { folder.reset(); }

  // odbcinst.ini naming `library`, and an odbc.ini with one data source. The
  // managers read ODBCINSTINI differently: iODBC as a path, unixODBC as a file
  // name inside ODBCSYSINI.
  // `driver_dir` names the variable that holds the libraries' folder.
  std::string Configure(const std::string& library, bool unix_odbc, const char* driver_dir = "OMBREL_DRIVER_DIR") {
    // The section name is the key of the lookup: it must equal the Driver value in odbc.ini and
    // the name inside DRIVER={...} in the connection strings. The stream is a temporary, so the
    // file is flushed and closed at the end of this statement, before a client can read it.
    std::ofstream(dir / "odbcinst.ini") << "[Norvex Ombrel ODBC Driver]\nDriver = " << Env(driver_dir) << "/"
                                        << library << "\n";
    // A closed local port: a connect fails without leaving the machine.
    std::ofstream(dir / "odbc.ini") << "[ombrel]\nDriver = Norvex Ombrel ODBC Driver\nNvxRegion = us-east-1\n"
                                       "EndpointOverride = https://127.0.0.1:1\n";
    // The returned text is a run of shell assignments that ends in a space, so a caller appends
    // its command directly and the settings hold for that command alone. The single quotes let a
    // path hold spaces. Leak detection is off because client output is captured with its standard
    // error, and a leak report at exit would also change how the process ends.
    const std::string instini = unix_odbc ? "odbcinst.ini" : (dir / "odbcinst.ini").string();
    // HOME too: the managers' user files (an empty ~/.odbc.ini, isql's history) stay in the test's folder.
    return "HOME='" + dir.string() + "' ODBCSYSINI='" + dir.string() + "' ODBCINSTINI='" + instini + "' ODBCINI='" +
           (dir / "odbc.ini").string() + "' LD_PRELOAD='" + Env("OMBREL_PRELOAD") + "' ASAN_OPTIONS=detect_leaks=0 ";
  }

  // Owned through a pointer so that the folder is made in SetUp and released in TearDown rather
  // than with the fixture object.
  std::unique_ptr<OmbrelTest::TempFolder> folder;
  std::filesystem::path dir;
};

// The two connection strings take different routes to the library. DSN=ombrel goes through
// odbc.ini to the driver's name and then to odbcinst.ini, while DRIVER={...} goes straight to
// odbcinst.ini and must carry the region and endpoint itself.
TEST_F(DriverManagers, IodbcLoadsTheUtf32Library) {
  const std::string env = Configure("libombrelodbc.so", false);
  for (const std::string connection :
       {"DSN=ombrel", "DRIVER={Norvex Ombrel ODBC Driver};NvxRegion=us-east-1;EndpointOverride=https://127.0.0.1:1"}) {
    // The connection string needs the single quotes: without them the shell would end the command
    // at its first semicolon.
    const std::string out = RunCommand(env + "'" + Env("OMBREL_IODBC_CLIENT") + "' '" + connection + "' 2>&1");
    // -1 is SQL_ERROR. A manager that could not load the library would give a state of class IM,
    // so a match on 08001 also shows that the driver was reached. The message's wording is left
    // open.
    EXPECT_NE(out.find("rc=-1 state=08001 message="), std::string::npos) << connection << ": " << out;
  }
}

// Unlike the iODBC test, one Python process tries both connection strings, so the output must hold
// two failures.
TEST_F(DriverManagers, UnixOdbcThroughPyodbcLoadsTheUtf16Library) {
  const std::string env = Configure("libombrelodbcw.so", true);
  // autocommit=True keeps pyodbc from switching the connection to manual commit as part of the
  // connect. The first element of a pyodbc error's args is the SQLSTATE, which is what the script
  // prints.
  const std::string script =
      "import pyodbc\n"
      "print('drivers', pyodbc.drivers())\n"
      "for s in ['DSN=ombrel', 'DRIVER={Norvex Ombrel ODBC Driver};NvxRegion=us-east-1;"
      "EndpointOverride=https://127.0.0.1:1']:\n"
      "    try:\n"
      "        pyodbc.connect(s, autocommit=True)\n"
      "        print('connected')\n"
      "    except pyodbc.Error as e:\n"
      "        print('state', e.args[0])\n";
  std::ofstream(dir / "client.py") << script;
  const std::string out = RunCommand(env + "/usr/bin/python3 '" + (dir / "client.py").string() + "' 2>&1");
  // The name can come from pyodbc.drivers(), which asks the manager for its list, so this shows
  // that unixODBC read the test's odbcinst.ini even before a connect is tried.
  EXPECT_NE(out.find("Norvex Ombrel ODBC Driver"), std::string::npos) << out;
  // The second search starts one character after the first hit, so one failure cannot count twice.
  // The ASSERT must stand between them: npos + 1 wraps to 0, and the search would start again from
  // the beginning.
  size_t first = out.find("state 08001");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("state 08001", first + 1), std::string::npos) << out;
  // This covers the whole IM class for both attempts, where the checks above name just the
  // expected state.
  EXPECT_EQ(out.find("state IM"), std::string::npos) << out;
}

// A data source's keys reach the driver through each manager's own installer:
// the key here (an authentication type no provider has) makes the driver
// refuse the connect with a message that names its value, so it shows whether
// the key was read. unixODBC reads a system data source from the odbc.ini in
// ODBCSYSINI, with an empty user file: unixODBC finds the user's file through
// the password database, not HOME, and makes it when it is missing, so ODBCINI
// names one in the test's folder.
TEST_F(DriverManagers, DataSourceKeysReachTheDriverThroughEachManager) {
  const std::string key = "AuthenticationType = NotAType\n";
  const std::string expected = "Unsupported AuthenticationType value 'NotAType'";
  {
    // Configure writes an odbc.ini of its own, so it has to run first. The next statement
    // truncates that file and puts in one with the key under test.
    const std::string env = Configure("libombrelodbc.so", false);
    std::ofstream(dir / "odbc.ini") << "[ombrel]\nDriver = Norvex Ombrel ODBC Driver\nNvxRegion = us-east-1\n" << key;
    const std::string out = RunCommand(env + "'" + Env("OMBREL_IODBC_CLIENT") + "' 'DSN=ombrel' 2>&1");
    EXPECT_NE(out.find(expected), std::string::npos) << out;
  }
  {
    // Called for the files it writes, here the odbcinst.ini naming the other library. Its returned
    // settings are dropped because they would point ODBCINI at the file that must be read as the
    // system one.
    Configure("libombrelodbcw.so", true);
    std::ofstream(dir / "odbc.ini") << "[ombrelsys]\nDriver = Norvex Ombrel ODBC Driver\nNvxRegion = us-east-1\n"
                                    << key;
    // Opening the stream is what creates the file; nothing is written to it.
    std::ofstream(dir / "user-odbc.ini") << "";
    // The same settings as Configure returns, except that ODBCINI names the empty user file. The
    // data source can then be found just through ODBCSYSINI.
    const std::string env = "ODBCINI='" + (dir / "user-odbc.ini").string() + "' HOME='" + dir.string() +
                            "' ODBCSYSINI='" + dir.string() +
                            "' ODBCINSTINI=odbcinst.ini LD_PRELOAD='" + Env("OMBREL_PRELOAD") +
                            "' ASAN_OPTIONS=detect_leaks=0 ";
    // The whole args tuple is printed, not the state alone, because the check is on the message.
    // Python puts a string that holds single quotes and no double quotes between double quotes, so
    // 'NotAType' is printed without backslashes.
    std::ofstream(dir / "client.py") << "import pyodbc\n"
                                        "try:\n"
                                        "    pyodbc.connect('DSN=ombrelsys', autocommit=True)\n"
                                        "    print('connected')\n"
                                        "except pyodbc.Error as e:\n"
                                        "    print('error', e.args)\n";
    const std::string out = RunCommand(env + "/usr/bin/python3 '" + (dir / "client.py").string() + "' 2>&1");
    EXPECT_NE(out.find(expected), std::string::npos) << out;
  }
}

// The test variants of the libraries script the query-service client from a
// JSON file; each request the driver sends is appended to `requests.txt`.
class ScriptedDriverManagers : public DriverManagers {
 protected:
  // Writes the script and returns the setting that names it, to be joined to the text from
  // Configure. `replies` must be a complete JSON object, since it is pasted in unchecked, as is
  // the path. The library reads the file anew on each connect, so every client process starts with
  // full reply queues. A second call replaces the script but leaves requests.txt as it is, and
  // later requests are added to its end.
  std::string Script(const std::string& replies) {
    const std::filesystem::path script = dir / "script.json";
    std::ofstream(script) << "{\"requests\":\"" << (dir / "requests.txt").string() << "\",\"replies\":" << replies
                          << "}";
    return "OMBREL_FAKE_SCRIPT='" + script.string() + "' ";
  }
};

// One reply each, without a trailing comma, so tests build a queue by joining these constants with
// commas inside an operation's array.
constexpr const char* kOneCatalog = R"({"DataCatalogsSummary":[{"CatalogName":"NvxDataCatalog","Type":"DREVO"}]})";
constexpr const char* kDefault = R"({"DatabaseList":[{"Name":"default"}]})";
// The three types cover the mapping the tests expect: EXTERNAL_TABLE and MANAGED_TABLE are listed
// as TABLE, VIRTUAL_VIEW as VIEW. The view stands between the tables by name, so a result ordered
// by type first differs from the order of the reply.
constexpr const char* kThreeTables =
    R"({"TableMetadataList":[{"Name":"alpha","TableType":"EXTERNAL_TABLE"},)"
    R"({"Name":"beta","TableType":"VIRTUAL_VIEW"},{"Name":"gamma","TableType":"MANAGED_TABLE"}]})";
// The raw string needs the delimiter j because varchar(10)" contains a parenthesis followed by a
// quote, which would end a plain raw string there.
constexpr const char* kTableT =
    R"j({"TableMetadataList":[{"Name":"t","Columns":[{"Name":"a","Type":"int"},{"Name":"b1","Type":"varchar(10)"}]}]})j";

// Three catalog calls run on one connection: tables, columns, and tables again with a catalog name
// outside ASCII. The first two are checked by their results, the last by the request the driver
// sent for it.
TEST_F(ScriptedDriverManagers, PyodbcListsTablesAndColumnsThroughUnixOdbc) {
  const std::string env = Configure("libombrelodbcw.so", true, "OMBREL_SCRIPTED_DRIVER_DIR");
  // The last catalog reply names a catalog with an e-acute. In the raw string the escape stays as
  // six characters, and the JSON reader turns it into the letter.
  const std::string script = Script(std::string("{\"ListDataCatalogs\":[") + kOneCatalog + "," + kOneCatalog + "," +
                                    kOneCatalog + R"(,{"DataCatalogsSummary":[{"CatalogName":"t\u00e9"}]}],)" +
                                    "\"ListDatabases\":[" + kDefault + "," + kDefault + "," + kDefault + "," +
                                    kDefault + "],\"ListTableMetadata\":[" + kThreeTables + "," + kThreeTables + "," +
                                    kTableT + "]}");
  // The expected rows are alpha, gamma, beta: ordered by type, then by name. Column names are put
  // in upper case so that the check does not depend on the case pyodbc reports. For the wide name,
  // each request line is split at its first tab and the last ListDatabases body is compared as
  // UTF-8 bytes. Bytes also print as plain ASCII, so the client's locale cannot break the output.
  std::ofstream(dir / "client.py")
      << "import json, sys, pyodbc\n"
         "c = pyodbc.connect('DSN=ombrel;EngineVersion=DuckDB', autocommit=True)\n"
         "cur = c.cursor()\n"
         "got = [tuple(r) for r in cur.tables(catalog='NvxDataCatalog', schema='default', tableType='TABLE,VIEW')]\n"
         "want = [('NvxDataCatalog', 'default', 'alpha', 'TABLE', None), ('NvxDataCatalog', 'default', 'gamma', "
         "'TABLE', None), ('NvxDataCatalog', 'default', 'beta', 'VIEW', None)]\n"
         "print('tables', got == want, got)\n"
         "rows = cur.columns(table='t').fetchall()\n"
         "names = [d[0].upper() for d in cur.description]\n"
         "print('columns', names == ['TABLE_CAT', 'TABLE_SCHEM', 'TABLE_NAME', 'COLUMN_NAME', 'DATA_TYPE', "
         "'TYPE_NAME', 'COLUMN_SIZE', 'BUFFER_LENGTH', 'DECIMAL_DIGITS', 'NUM_PREC_RADIX', 'NULLABLE', 'REMARKS', "
         "'COLUMN_DEF', 'SQL_DATA_TYPE', 'SQL_DATETIME_SUB', 'CHAR_OCTET_LENGTH', 'ORDINAL_POSITION', "
         "'IS_NULLABLE'], names)\n"
         "print('column rows', [(r[3], r[4], r[6], r[16]) for r in rows])\n"
         "cur.tables(catalog='t\\u00e9', schema='default').fetchall()\n"
         "sent = [line.split(b'\\t', 1) for line in open(sys.argv[1], 'rb').read().splitlines()]\n"
         "names = [json.loads(body).get('CatalogName', '').encode() for op, body in sent if op == b'ListDatabases']\n"
         "print('wide name', names[-1] == 't\\u00e9'.encode(), names)\n";
  const std::string out = RunCommand(env + script + "/usr/bin/python3 '" + (dir / "client.py").string() + "' '" +
                                     (dir / "requests.txt").string() + "' 2>&1");
  EXPECT_NE(out.find("tables True"), std::string::npos) << out;
  EXPECT_NE(out.find("columns True"), std::string::npos) << out;
  // The tuples are name, SQL type, column size and ordinal position. The int column gives
  // SQL_INTEGER (4) with 10 digits at position 1, and varchar(10) gives SQL_VARCHAR (12) with size
  // 10 at position 2.
  EXPECT_NE(out.find("column rows [('a', 4, 10, 1), ('b1', 12, 10, 2)]"), std::string::npos) << out;
  EXPECT_NE(out.find("wide name True"), std::string::npos) << out;
}

// The same driver library is asked by an ODBC 2 and an ODBC 3 application, and the column names
// and their number must follow the version the application declared.
TEST_F(ScriptedDriverManagers, IodbcCatalogResultsFollowTheApplicationsOdbcVersion) {
  const std::string env = Configure("libombrelodbc.so", false, "OMBREL_SCRIPTED_DRIVER_DIR");
  const std::string script = Script(std::string("{\"ListDataCatalogs\":[") + kOneCatalog + "," + kOneCatalog +
                                    "],\"ListDatabases\":[" + kDefault + "," + kDefault +
                                    "],\"ListTableMetadata\":[" + kTableT + "," + kTableT + "]}");
  // Each call is a new process and so a new connect, which reloads the replies; one script
  // therefore serves the three runs. `call` is left unquoted for the shell to split into
  // arguments, so an empty name has to be written as ''.
  const auto run = [&](const std::string& version, const std::string& call) {
    return RunCommand(env + script + "'" + Env("OMBREL_IODBC_CATALOG_CLIENT") + "' " + version +
                      " 'DSN=ombrel;EngineVersion=DuckDB' " + call + " 2>&1");
  };
  // Empty catalog, schema and table names with the type % are ODBC's special request for the list
  // of table types. TABLE_TYPE is then the one column with values. The rc=100 right after the
  // second row shows that there is no third.
  std::string out = run("2", "tables '' '' '' '%'");
  EXPECT_NE(out.find("columns=TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,TABLE_TYPE,REMARKS\n"
                     "row=NULL|NULL|NULL|TABLE|NULL\nrow=NULL|NULL|NULL|VIEW|NULL\nrc=100"),
            std::string::npos)
      << out;
  // The pattern b% keeps b1 and drops a. The ODBC 2 result has 12 columns, and a character column
  // has no scale or radix, hence the two NULLs after precision 10 and length 10.
  out = run("2", "columns NULL NULL t b%");
  EXPECT_NE(out.find("columns=TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,PRECISION,"
                     "LENGTH,SCALE,RADIX,NULLABLE,REMARKS\n"
                     "row=NvxDataCatalog|default|t|b1|12|varchar|10|10|NULL|NULL|1|NULL\nrc=100"),
            std::string::npos)
      << out;
  // ODBC 3 renames columns and adds six more, 18 in all. The reply's type int comes back as
  // integer: 10 digits, 4 bytes, scale 0, radix 10.
  out = run("3", "columns NULL NULL t a");
  EXPECT_NE(out.find("columns=TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,"
                     "BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,"
                     "SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE\n"
                     "row=NvxDataCatalog|default|t|a|4|integer|10|4|0|10|1|NULL|NULL|4|NULL|NULL|1|YES\nrc=100"),
            std::string::npos)
      << out;
}

// The catalog queues are present but empty, so a test that uses this script gets no scripted
// catalog, database or table.
constexpr const char* kEmptyScript = R"({"ListDataCatalogs":[],"ListDatabases":[],"ListTableMetadata":[]})";

// The catalog calls that answer without a service, type information and
// information types, through iODBC under both ODBC versions.
TEST_F(ScriptedDriverManagers, IodbcEmptyShapesTypeInfoAndInformation) {
  const std::string env = Configure("libombrelodbc.so", false, "OMBREL_SCRIPTED_DRIVER_DIR");
  const std::string script = Script(kEmptyScript);
  const auto run = [&](const std::string& version, const std::string& connection, const std::string& call) {
    return RunCommand(env + script + "'" + Env("OMBREL_IODBC_CATALOG_CLIENT") + "' " + version + " '" + connection +
                      "' " + call + " 2>&1");
  };
  // The two engine versions are expected to differ below in the reported DBMS version, the
  // timestamp scale, the string function mask and the special characters.
  const std::string v4 = "DSN=ombrel;EngineVersion=DuckDB";
  const std::string v3 = "DSN=ombrel;EngineVersion=Ombrel engine version 3";
  // Each entry pairs the client's call and arguments with the ODBC 2 column names it must print,
  // in order.
  const struct {
    const char* call;
    const char* v2_columns;
  } shapes[] = {
      {"primarykeys NULL NULL t", "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME"},
      {"statistics NULL NULL t",
       "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,SEQ_IN_INDEX,COLUMN_NAME,"
       "COLLATION,CARDINALITY,PAGES,FILTER_CONDITION"},
      {"procedures NULL NULL NULL",
       "PROCEDURE_QUALIFIER,PROCEDURE_OWNER,PROCEDURE_NAME,NUM_INPUT_PARAMS,NUM_OUTPUT_PARAMS,NUM_RESULT_SETS,"
       "REMARKS,PROCEDURE_TYPE"},
      {"specialcolumns NULL NULL t", "SCOPE,COLUMN_NAME,DATA_TYPE,TYPE_NAME,PRECISION,LENGTH,SCALE,PSEUDO_COLUMN"},
      {"foreignkeys NULL NULL t NULL NULL NULL",
       "PKTABLE_QUALIFIER,PKTABLE_OWNER,PKTABLE_NAME,PKCOLUMN_NAME,FKTABLE_QUALIFIER,FKTABLE_OWNER,FKTABLE_NAME,"
       "FKCOLUMN_NAME,KEY_SEQ,UPDATE_RULE,DELETE_RULE,FK_NAME,PK_NAME,DEFERRABILITY"},
      {"tableprivileges NULL NULL t", "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE"},
  };
  for (const auto& shape : shapes) {
    const std::string out = run("2", v4, shape.call);
    // The text is matched across the line break: rc=100 directly after the column names leaves no
    // place for a row, so the result must be empty.
    EXPECT_NE(out.find(std::string("columns=") + shape.v2_columns + "\nrc=100"), std::string::npos) << out;
  }
  // Type 0 is SQL_ALL_TYPES. The result is ordered by the type code, so the first row has the
  // lowest one, -9 (SQL_WVARCHAR).
  std::string out = run("2", v4, "typeinfo 0");
  EXPECT_NE(out.find("columns=TYPE_NAME,DATA_TYPE,PRECISION,LITERAL_PREFIX,LITERAL_SUFFIX,CREATE_PARAMS,NULLABLE,"
                     "CASE_SENSITIVE,SEARCHABLE,UNSIGNED_ATTRIBUTE,MONEY,AUTO_INCREMENT,LOCAL_TYPE_NAME,"
                     "MINIMUM_SCALE,MAXIMUM_SCALE\nrow=varchar|-9|"),
            std::string::npos)
      << out;
  // 93 is SQL_TYPE_TIMESTAMP. The second check reads the row's end: minimum and maximum scale 6,
  // then 9 and 3, the verbose datetime type and its timestamp subcode, and two NULLs. With the
  // other engine version both scales are 3.
  out = run("3", v4, "typeinfo 93");
  EXPECT_NE(out.find("row=timestamp|93|"), std::string::npos) << out;
  EXPECT_NE(out.find("|timestamp|6|6|9|3|NULL|NULL\nrc=100"), std::string::npos) << out;
  out = run("3", v3, "typeinfo 93");
  EXPECT_NE(out.find("|timestamp|3|3|9|3|NULL|NULL\nrc=100"), std::string::npos) << out;
  // A code that is no type the driver knows must be an error, not an empty result.
  out = run("3", v4, "typeinfo 13");
  EXPECT_NE(out.find("rc=-1 state=HY004 message=Invalid SQL data type"), std::string::npos) << out;

  // Information types: 6 SQL_DRIVER_NAME, 18 SQL_DBMS_VER, 32 SQL_MAX_SCHEMA_NAME_LEN, 50 SQL_STRING_FUNCTIONS,
  // 94 SQL_SPECIAL_CHARACTERS, 174 (none).
  out = run("3", v3, "info 6 18 32 50 94 174");
  EXPECT_NE(out.find("info=6 len=25 text=Norvex Ombrel ODBC Driver"), std::string::npos) << out;
  EXPECT_NE(out.find("info=18 len=10 text=03.00.0000"), std::string::npos) << out;
  // A two-byte number. On a little-endian machine 256 is stored as the bytes 0 and 1, so the same
  // buffer printed as text is empty and the value shows in u16.
  EXPECT_NE(out.find("info=32 len=2 text= u16=256"), std::string::npos) << out;
  // The mask is checked in two parts because the client also prints its raw bytes as text between
  // len and u32, and those are not readable characters.
  EXPECT_NE(out.find("info=50 len=4 "), std::string::npos) << out;
  EXPECT_NE(out.find("u32=16211967"), std::string::npos) << out;  // 0x00F75FFF
  // An empty string is a valid answer here: length 0, with no error.
  EXPECT_NE(out.find("info=94 len=0 text= "), std::string::npos) << out;
  // The client goes on after a type that fails, so a refused type can share a run with the others.
  EXPECT_NE(out.find("info=174 rc=-1 state=HY096 message=Information type out of range"), std::string::npos) << out;
  out = run("3", v4, "info 18 50 94");
  EXPECT_NE(out.find("info=18 len=10 text=04.00.0000"), std::string::npos) << out;
  // Against the mask above, this one has the bits 0x080000 and 0x2000 in addition and lacks
  // 0x020000 and 0x20.
  EXPECT_NE(out.find("u32=16613343"), std::string::npos) << out;  // 0x00FD7FDF
  EXPECT_NE(out.find("info=94 len=1 text=$"), std::string::npos) << out;
}

// pyodbc over unixODBC: information answers by name from the iODBC header,
// the empty catalog shapes and type information.
TEST_F(ScriptedDriverManagers, PyodbcInformationShapesAndTypes) {
  const std::string env = Configure("libombrelodbcw.so", true, "OMBREL_SCRIPTED_DRIVER_DIR");
  const std::string script = Script(kEmptyScript);
  std::ofstream(dir / "client.py") << TEST_SCRIPT("driver_manager_pyodbc_information.py");
  const std::string out = RunCommand(env + script + "/usr/bin/python3 '" + (dir / "client.py").string() + "' 2>&1");
  // The codes must come in ascending order, one for each row, so a code shared by several types is
  // repeated: -9 and 12 each appear five times. The trailing space lets the checks below append
  // the timestamp tuple.
  const std::string types =
      "types [-9, -9, -9, -9, -9, -8, -7, -6, -5, -3, 1, 3, 4, 5, 7, 8, 9, 11, 12, 12, 12, 12, 12, 91, 93] "
      "['varchar', 'string', 'array', 'map', 'struct'] ";
  // These lines must be the same for both engines. The type line is checked after the loop because
  // its last tuple differs: scale 3 for engine 0, scale 6 for engine 1.
  for (const std::string engine : {"0", "1"}) {
    EXPECT_NE(out.find("engine " + engine + " info []"), std::string::npos) << out;
    EXPECT_NE(out.find("engine " + engine + " keywords True True True"), std::string::npos) << out;
    EXPECT_NE(out.find("engine " + engine + " shapes []"), std::string::npos) << out;
    EXPECT_NE(out.find("engine " + engine + " time [] 19"), std::string::npos) << out;
    EXPECT_NE(out.find("engine " + engine + " refused HY004"), std::string::npos) << out;
  }
  EXPECT_NE(out.find("engine 0 " + types + "[(3, 3, 9, 3, None)]"), std::string::npos) << out;
  EXPECT_NE(out.find("engine 1 " + types + "[(6, 6, 9, 3, None)]"), std::string::npos) << out;
}

// isql (unixODBC) lists tables and columns through its "help" command, in the
// ODBC 2 names unless told -3.
TEST_F(ScriptedDriverManagers, IsqlHelpListsTablesAndColumns) {
  const std::string env = Configure("libombrelodbcw.so", true, "OMBREL_SCRIPTED_DRIVER_DIR");
  // isql is given just a data source name, so EngineVersion has to stand in odbc.ini, which
  // replaces the one from Configure.
  std::ofstream(dir / "odbc.ini") << "[ombrel]\nDriver = Norvex Ombrel ODBC Driver\nNvxRegion = us-east-1\n"
                                     "EngineVersion = DuckDB\n";
  // This is the rest of a script, not a whole one: it starts inside the ListDataCatalogs array,
  // which the caller opens, and closes that array and the object.
  const std::string listing = std::string(kOneCatalog) + "],\"ListDatabases\":[" + kDefault +
                              "],\"ListTableMetadata\":[" +
                              R"({"TableMetadataList":[{"Name":"t","TableType":"EXTERNAL_TABLE"}]}]})";
  // The settings stand after the pipe so that they apply to isql and not to echo. -b turns off
  // prompts, -c prints the column names as the first row, and -d sets the separator the checks
  // rely on.
  const auto isql = [&](const std::string& command, const std::string& options) {
    const std::string script = Script("{\"ListDataCatalogs\":[" + listing);
    return RunCommand("echo '" + command + "' | " + env + script + "isql -b -c -d'|' " + options + " ombrel 2>&1");
  };
  std::string out = isql("help", "");
  EXPECT_NE(out.find("TABLE_QUALIFIER|TABLE_OWNER|TABLE_NAME|TABLE_TYPE|REMARKS\n"), std::string::npos) << out;
  // isql prints the NULL remarks as nothing, so the line ends right after the last separator.
  EXPECT_NE(out.find("NvxDataCatalog|default|t|TABLE|\n"), std::string::npos) << out;
  out = isql("help", "-3");
  EXPECT_NE(out.find("TABLE_CAT|TABLE_SCHEM|TABLE_NAME|TABLE_TYPE|REMARKS\n"), std::string::npos) << out;
  // The command for one table needs a reply with columns, so this run has its own script and does
  // not go through the lambda.
  const std::string columns = std::string(kOneCatalog) + "],\"ListDatabases\":[" + kDefault +
                              R"(],"ListTableMetadata":[{"TableMetadataList":[{"Name":"t","Columns":[)"
                              R"({"Name":"a","Type":"integer"}]}]}]})";
  out = RunCommand("echo 'help t' | " + env + Script("{\"ListDataCatalogs\":[" + columns) +
                   "isql -b -c -d'|' ombrel 2>&1");
  EXPECT_NE(out.find("NvxDataCatalog|default|t|a|4|integer|10|4|0|10|1|"), std::string::npos) << out;
}

// The cursor and parameter calls as an application makes them through each
// manager, over a scripted query service: SQLExtendedFetch of an ODBC 2
// application, SQLGetData around a block fetch, column numbers outside the
// result, and data-at-execution cycles that end early.
TEST_F(ScriptedDriverManagers, CursorAndParameterCallsThroughBothManagers) {
  // One page of four rows. Together with the client's row sets of three, this gives a full set, a
  // partial one and then the end.
  const std::string range4 =
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"0"}]},{"Data":[{"VarCharValue":"1"}]},)"
      R"({"Data":[{"VarCharValue":"2"}]},{"Data":[{"VarCharValue":"3"}]}],"ResultSetMetadata":{"ColumnInfo":[)"
      R"({"Name":"range","Label":"range","Type":"varchar","Precision":10,"Nullable":"NULLABLE"}]}}})";
  const std::string xyz =
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"x"}]},{"Data":[{"VarCharValue":"y"}]},)"
      R"({"Data":[{"VarCharValue":"z"}]}],"ResultSetMetadata":{"ColumnInfo":[)"
      R"({"Name":"col0","Label":"col0","Type":"varchar","Precision":10,"Nullable":"NULLABLE"}]}}})";
  const std::string inserted = R"({"UpdateCount":1,"ResultSet":{"Rows":[]}})";
  // ResultFetcher makes the driver read rows through GetQueryResults, the operation that the
  // scripts below answer.
  const std::string connection = "DSN=ombrel;EngineVersion=Ombrel engine version 3;ResultFetcher=GetQueryResults";
  // Each manager gets its own library and client program, and the same scenarios with the same
  // expectations, apart from the calls unixODBC answers itself. The trace adds the manager's name
  // to a failure.
  for (const bool unix_odbc : {false, true}) {
    SCOPED_TRACE(unix_odbc ? "unixODBC" : "iODBC");
    const std::string env = Configure(unix_odbc ? "libombrelodbcw.so" : "libombrelodbc.so", unix_odbc,
                                      "OMBREL_SCRIPTED_DRIVER_DIR");
    const std::string client =
        Env(unix_odbc ? "OMBREL_UNIXODBC_CONFORMANCE_CLIENT" : "OMBREL_IODBC_CONFORMANCE_CLIENT");
    const auto run = [&](const std::string& version, const std::string& scenario, const std::string& pages) {
      // The driver appends to this file, so without the removal the requests of earlier scenarios
      // would be counted with those of the data-at-execution run.
      std::filesystem::remove(dir / "requests.txt");
      const std::string script = Script("{\"GetQueryResults\":[" + pages + "]}");
      return RunCommand(env + script + "'" + client + "' " + version + " '" + connection + "' " + scenario +
                        " 2>&1");
    };

    // The second fetch finds one row, 3, and marks the other two places with status 3,
    // SQL_ROW_NOROW. The third returns SQL_NO_DATA (100) with a count of 0 and all three places
    // marked.
    std::string out = run("2", "extended", range4);
    EXPECT_NE(out.find("extended rc=0 state= count=3 status=0,0,0 values=0,1,2\n"
                       "extended rc=0 state= count=1 status=0,3,3 values=3,,\n"
                       "extended rc=100 state= count=0 status=3,3,3 values=,,\n"),
              std::string::npos)
        << out;

    out = run("3", "getdata", xyz);
    EXPECT_NE(out.find("getdata first rc=0 state= value=x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fetch rc=100\n"), std::string::npos) << out;
    // unixODBC refuses both calls itself, before they reach the driver.
    for (const char* when : {"before", "end"}) {
      // For iODBC the state must be 24000, invalid cursor state. For unixODBC the text ends at
      // state=, so the call must fail but its state is left open.
      const std::string line = std::string("getdata ") + when + " rc=-1 state=" + (unix_odbc ? "" : "24000");
      EXPECT_NE(out.find(line), std::string::npos) << out;
    }

    // 07009 is the state for an invalid descriptor index. Both ways of asking about a column must
    // refuse a number outside the result.
    out = run("3", "describe", range4);
    EXPECT_NE(out.find("describecol rc=-1 state=07009\n"), std::string::npos) << out;
    EXPECT_NE(out.find("colattribute rc=-1 state=07009\n"), std::string::npos) << out;

    // One reply for each of the two cycles that run to their end.
    out = run("3", "dataatexec", inserted + "," + inserted);
    for (const char* ending : {"cancel rc=0 state= token=0\n", "badpiece rc=-1 state=HY090 token=0\n"}) {
      // 99 is SQL_NEED_DATA. After a cycle ends early, by cancel or by a refused piece, a new
      // execute must ask for the parameters from the start: token 1, then token 2, then success. A
      // driver that kept its old position would hand out another token first.
      const std::string fresh_cycle = std::string(ending) +
                                      "execute rc=99 state= token=0\n"
                                      "paramdata rc=99 state= token=1\n"
                                      "putdata rc=0 state= token=0\n"
                                      "paramdata rc=99 state= token=2\n"
                                      "putdata rc=0 state= token=0\n"
                                      "paramdata rc=0 state= token=0\n";
      EXPECT_NE(out.find(fresh_cycle), std::string::npos) << out;
    }
    // The printed return codes cannot show which values were sent, so the logged request bodies
    // are searched as well.
    std::stringstream sent;
    sent << std::ifstream(dir / "requests.txt").rdbuf();
    EXPECT_EQ(sent.str().find("STALE"), std::string::npos) << sent.str();
    std::size_t queries = 0;
    // Each NEW1 must have a NEW2 after it, and there must be two NEW1 in all, one per completed
    // cycle. str() returns a new copy each time, which is fine because `at` is an index and not an
    // iterator.
    for (std::size_t at = sent.str().find("NEW1"); at != std::string::npos; at = sent.str().find("NEW1", at + 1)) {
      ++queries;
      EXPECT_NE(sent.str().find("NEW2", at), std::string::npos) << sent.str();
    }
    EXPECT_EQ(queries, 2u) << sent.str();
  }
}

}  // namespace
