// The driver's main job, run by `make demo`. For now it loads both driver
// libraries the way a driver manager does and reports what they export.
#include <dlfcn.h>

#include <cstdio>
#include <string>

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
    bool has_alloc = dlsym(handle, "SQLAllocHandle") != nullptr;
    std::printf("loaded %s (SQLAllocHandle %s)\n", path.c_str(), has_alloc ? "exported" : "not yet exported");
    dlclose(handle);
  }
  return failures == 0 ? 0 : 1;
}
