// The driver's main job, run by `make demo`. For now it loads both driver
// libraries the way a driver manager does, allocates an environment through
// the exported functions, sets the ODBC version, reads it back, and frees it.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// SQL_OV_ODBC3_80; the iODBC headers in use predate the name.
constexpr intptr_t kOdbc380 = 380;

using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using SetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);

bool RunEnvironment(void* library, const std::string& path) {
  auto alloc = reinterpret_cast<AllocHandleFn>(dlsym(library, "SQLAllocHandle"));
  auto free_handle = reinterpret_cast<FreeHandleFn>(dlsym(library, "SQLFreeHandle"));
  auto set_attr = reinterpret_cast<SetEnvAttrFn>(dlsym(library, "SQLSetEnvAttr"));
  auto get_attr = reinterpret_cast<GetEnvAttrFn>(dlsym(library, "SQLGetEnvAttr"));
  if (alloc == nullptr || free_handle == nullptr || set_attr == nullptr || get_attr == nullptr) {
    std::printf("FAILED: %s lacks the environment entry points\n", path.c_str());
    return false;
  }
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) {
    std::printf("FAILED: SQLAllocHandle(SQL_HANDLE_ENV) on %s\n", path.c_str());
    return false;
  }
  SQLINTEGER version = 0;
  const bool ok = set_attr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(kOdbc380), 0) ==
                      SQL_SUCCESS &&
                  get_attr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr) == SQL_SUCCESS;
  const bool freed = free_handle(SQL_HANDLE_ENV, env) == SQL_SUCCESS;
  std::printf("%s: allocated environment %p, ODBC version set to %d, %s\n", path.c_str(), env,
              static_cast<int>(version), freed ? "freed" : "FAILED to free");
  return ok && freed && version == kOdbc380;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : OMBREL_DRIVER_DIR;
  int failures = 0;
  for (const char* name : {"libombrelodbc.so", "libombrelodbcw.so"}) {
    std::string path = dir + "/" + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::printf("FAILED to load %s: %s\n", path.c_str(), dlerror());
      ++failures;
      continue;
    }
    if (!RunEnvironment(handle, path)) ++failures;
    // The library stays loaded until exit, as under a driver manager.
  }
  return failures == 0 ? 0 : 1;
}
