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
  std::string Configure(const std::string& library, bool unix_odbc) {
    std::ofstream(dir / "odbcinst.ini") << "[Norvex Ombrel ODBC Driver]\nDriver = " << Env("OMBREL_DRIVER_DIR") << "/"
                                        << library << "\n";
    std::ofstream(dir / "odbc.ini") << "[ombrel]\nDriver = Norvex Ombrel ODBC Driver\nNvxRegion = us-east-1\n";
    const std::string instini = unix_odbc ? "odbcinst.ini" : (dir / "odbcinst.ini").string();
    return "ODBCSYSINI='" + dir.string() + "' ODBCINSTINI='" + instini + "' ODBCINI='" +
           (dir / "odbc.ini").string() + "' LD_PRELOAD='" + Env("OMBREL_PRELOAD") + "' ASAN_OPTIONS=detect_leaks=0 ";
  }

  std::filesystem::path dir;
};

TEST_F(DriverManagers, IodbcLoadsTheUtf32Library) {
  const std::string env = Configure("libombrelodbc.so", false);
  for (const std::string connection : {"DSN=ombrel", "DRIVER={Norvex Ombrel ODBC Driver};NvxRegion=us-east-1"}) {
    const std::string out = RunCommand(env + "'" + Env("OMBREL_IODBC_CLIENT") + "' '" + connection + "' 2>&1");
    EXPECT_NE(out.find("rc=-1 state=HY000 message="), std::string::npos) << connection << ": " << out;
  }
}

TEST_F(DriverManagers, UnixOdbcThroughPyodbcLoadsTheUtf16Library) {
  const std::string env = Configure("libombrelodbcw.so", true);
  const std::string script =
      "import pyodbc\n"
      "print('drivers', pyodbc.drivers())\n"
      "for s in ['DSN=ombrel', 'DRIVER={Norvex Ombrel ODBC Driver};NvxRegion=us-east-1']:\n"
      "    try:\n"
      "        pyodbc.connect(s, autocommit=True)\n"
      "        print('connected')\n"
      "    except pyodbc.Error as e:\n"
      "        print('state', e.args[0])\n";
  std::ofstream(dir / "client.py") << script;
  const std::string out = RunCommand(env + "/usr/bin/python3 '" + (dir / "client.py").string() + "' 2>&1");
  EXPECT_NE(out.find("Norvex Ombrel ODBC Driver"), std::string::npos) << out;
  size_t first = out.find("state HY000");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("state HY000", first + 1), std::string::npos) << out;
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

}  // namespace
