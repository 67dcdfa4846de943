// Both driver managers find the driver through their odbcinst.ini, load it and
// reach it on a connect. Until the driver can sign in, a connect is refused by
// the driver itself with HY000, never by the manager (IM0xx: driver not found,
// not loadable, or missing an entry point).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../test_process.h"

namespace {

using ombrel::testing::Env;
using ombrel::testing::RunCommand;

class DriverManagers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("ombrel_dm_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // odbcinst.ini naming `library`, and an odbc.ini with one data source. The
  // managers read ODBCINSTINI differently: iODBC as a path, unixODBC as a file
  // name inside ODBCSYSINI.
  // `driver_dir` names the variable that holds the libraries' folder.
  std::string Configure(const std::string& library, bool unix_odbc, const char* driver_dir = "OMBREL_DRIVER_DIR") {
    std::ofstream(dir / "odbcinst.ini") << "[Norvex Ombrel ODBC Driver]\nDriver = " << Env(driver_dir) << "/"
                                        << library << "\n";
    // A closed local port: a connect fails without leaving the machine.
    std::ofstream(dir / "odbc.ini") << "[ombrel]\nDriver = Norvex Ombrel ODBC Driver\nNvxRegion = us-east-1\n"
                                       "EndpointOverride = https://127.0.0.1:1\n";
    const std::string instini = unix_odbc ? "odbcinst.ini" : (dir / "odbcinst.ini").string();
    return "ODBCSYSINI='" + dir.string() + "' ODBCINSTINI='" + instini + "' ODBCINI='" +
           (dir / "odbc.ini").string() + "' LD_PRELOAD='" + Env("OMBREL_PRELOAD") + "' ASAN_OPTIONS=detect_leaks=0 ";
  }

  std::filesystem::path dir;
};

TEST_F(DriverManagers, IodbcLoadsTheUtf32Library) {
  const std::string env = Configure("libombrelodbc.so", false);
  for (const std::string connection :
       {"DSN=ombrel", "DRIVER={Norvex Ombrel ODBC Driver};NvxRegion=us-east-1;EndpointOverride=https://127.0.0.1:1"}) {
    const std::string out = RunCommand(env + "'" + Env("OMBREL_IODBC_CLIENT") + "' '" + connection + "' 2>&1");
    EXPECT_NE(out.find("rc=-1 state=08001 message="), std::string::npos) << connection << ": " << out;
  }
}

TEST_F(DriverManagers, UnixOdbcThroughPyodbcLoadsTheUtf16Library) {
  const std::string env = Configure("libombrelodbcw.so", true);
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
  EXPECT_NE(out.find("Norvex Ombrel ODBC Driver"), std::string::npos) << out;
  size_t first = out.find("state 08001");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("state 08001", first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("state IM"), std::string::npos) << out;
}

// A data source's keys reach the driver through each manager's own installer:
// the key here (an authentication type no provider has) makes the driver
// refuse the connect with a message that names its value, so it shows whether
// the key was read. unixODBC reads a system data source from the odbc.ini in
// ODBCSYSINI, with ODBCINI unset and no user file.
TEST_F(DriverManagers, DataSourceKeysReachTheDriverThroughEachManager) {
  const std::string key = "AuthenticationType = NotAType\n";
  const std::string expected = "Unsupported AuthenticationType value 'NotAType'";
  {
    const std::string env = Configure("libombrelodbc.so", false);
    std::ofstream(dir / "odbc.ini") << "[ombrel]\nDriver = Norvex Ombrel ODBC Driver\nNvxRegion = us-east-1\n" << key;
    const std::string out = RunCommand(env + "'" + Env("OMBREL_IODBC_CLIENT") + "' 'DSN=ombrel' 2>&1");
    EXPECT_NE(out.find(expected), std::string::npos) << out;
  }
  {
    Configure("libombrelodbcw.so", true);
    std::ofstream(dir / "odbc.ini") << "[ombrelsys]\nDriver = Norvex Ombrel ODBC Driver\nNvxRegion = us-east-1\n"
                                    << key;
    const std::string env = "env -u ODBCINI HOME='" + dir.string() + "' ODBCSYSINI='" + dir.string() +
                            "' ODBCINSTINI=odbcinst.ini LD_PRELOAD='" + Env("OMBREL_PRELOAD") +
                            "' ASAN_OPTIONS=detect_leaks=0 ";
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
  std::string Script(const std::string& replies) {
    const std::filesystem::path script = dir / "script.json";
    std::ofstream(script) << "{\"requests\":\"" << (dir / "requests.txt").string() << "\",\"replies\":" << replies
                          << "}";
    return "OMBREL_FAKE_SCRIPT='" + script.string() + "' ";
  }
};

constexpr const char* kOneCatalog = R"({"DataCatalogsSummary":[{"CatalogName":"NvxDataCatalog","Type":"DREVO"}]})";
constexpr const char* kDefault = R"({"DatabaseList":[{"Name":"default"}]})";
constexpr const char* kThreeTables =
    R"({"TableMetadataList":[{"Name":"alpha","TableType":"EXTERNAL_TABLE"},)"
    R"({"Name":"beta","TableType":"VIRTUAL_VIEW"},{"Name":"gamma","TableType":"MANAGED_TABLE"}]})";
constexpr const char* kTableT =
    R"j({"TableMetadataList":[{"Name":"t","Columns":[{"Name":"a","Type":"int"},{"Name":"b1","Type":"varchar(10)"}]}]})j";

TEST_F(ScriptedDriverManagers, PyodbcListsTablesAndColumnsThroughUnixOdbc) {
  const std::string env = Configure("libombrelodbcw.so", true, "OMBREL_SCRIPTED_DRIVER_DIR");
  const std::string script = Script(std::string("{\"ListDataCatalogs\":[") + kOneCatalog + "," + kOneCatalog + "," +
                                    kOneCatalog + R"(,{"DataCatalogsSummary":[{"CatalogName":"t\u00e9"}]}],)" +
                                    "\"ListDatabases\":[" + kDefault + "," + kDefault + "," + kDefault + "," +
                                    kDefault + "],\"ListTableMetadata\":[" + kThreeTables + "," + kThreeTables + "," +
                                    kTableT + "]}");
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
  EXPECT_NE(out.find("column rows [('a', 4, 10, 1), ('b1', 12, 10, 2)]"), std::string::npos) << out;
  EXPECT_NE(out.find("wide name True"), std::string::npos) << out;
}

TEST_F(ScriptedDriverManagers, IodbcCatalogResultsFollowTheApplicationsOdbcVersion) {
  const std::string env = Configure("libombrelodbc.so", false, "OMBREL_SCRIPTED_DRIVER_DIR");
  const std::string script = Script(std::string("{\"ListDataCatalogs\":[") + kOneCatalog + "," + kOneCatalog +
                                    "],\"ListDatabases\":[" + kDefault + "," + kDefault +
                                    "],\"ListTableMetadata\":[" + kTableT + "," + kTableT + "]}");
  const auto run = [&](const std::string& version, const std::string& call) {
    return RunCommand(env + script + "'" + Env("OMBREL_IODBC_CATALOG_CLIENT") + "' " + version +
                      " 'DSN=ombrel;EngineVersion=DuckDB' " + call + " 2>&1");
  };
  std::string out = run("2", "tables '' '' '' '%'");
  EXPECT_NE(out.find("columns=TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,TABLE_TYPE,REMARKS\n"
                     "row=NULL|NULL|NULL|TABLE|NULL\nrow=NULL|NULL|NULL|VIEW|NULL\nrc=100"),
            std::string::npos)
      << out;
  out = run("2", "columns NULL NULL t b%");
  EXPECT_NE(out.find("columns=TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,PRECISION,"
                     "LENGTH,SCALE,RADIX,NULLABLE,REMARKS\n"
                     "row=NvxDataCatalog|default|t|b1|12|varchar|10|10|NULL|NULL|1|NULL\nrc=100"),
            std::string::npos)
      << out;
  out = run("3", "columns NULL NULL t a");
  EXPECT_NE(out.find("columns=TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,"
                     "BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,"
                     "SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE\n"
                     "row=NvxDataCatalog|default|t|a|4|integer|10|4|0|10|1|NULL|NULL|4|NULL|NULL|1|YES\nrc=100"),
            std::string::npos)
      << out;
}

}  // namespace
