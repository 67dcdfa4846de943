#pragma once

#include <nvx/core/config/Profile.h>
#include <nvx/core/utils/DateTime.h>

#include <map>
#include <string>

namespace Nvx {
namespace Config {

// Keeps the profiles of the last load or persist. Not thread-safe: owners serialise their calls.
class NVXProfileConfigLoader {
 public:
  virtual ~NVXProfileConfigLoader() = default;

  // True when the source gave at least one profile; the last load time moves only then.
  bool Load();
  // True when the profiles were stored; only then does the loader take them as its own.
  bool PersistProfiles(const std::map<std::string, Profile>& profiles);

  const std::map<std::string, Profile>& GetProfiles() const { return m_profiles; }
  const Utils::DateTime& GetLastLoadTime() const { return m_lastLoadTime; }

 protected:
  virtual bool LoadInternal() = 0;
  virtual bool PersistInternal(const std::map<std::string, Profile>&) { return false; }

  std::map<std::string, Profile> m_profiles;
  Utils::DateTime m_lastLoadTime;
};

// Reads one shared config or credentials file and writes profiles back to it.
class NVXConfigFileProfileConfigLoader : public NVXProfileConfigLoader {
 public:
  // The file is not read until Load. The path is used as given.
  explicit NVXConfigFileProfileConfigLoader(const std::string& fileName, bool useProfilePrefix = false);

  const std::string& GetFileName() const { return m_fileName; }
  void SetFileName(const std::string& fileName) { m_fileName = fileName; }

 protected:
  bool LoadInternal() override;
  // Writes a temporary file beside the target and renames it over the target once complete, so
  // readers see the old file or the new one, never a part; a failure leaves the target as it was.
  bool PersistInternal(const std::map<std::string, Profile>& profiles) override;

 private:
  std::string m_fileName;
  bool m_useProfilePrefix;
};

}  // namespace Config
}  // namespace Nvx
