// The update's configuration, read from the updater's command line.
#ifndef LORVAN_ZORUPDATER_ZIP_DW_CFG_H_
#define LORVAN_ZORUPDATER_ZIP_DW_CFG_H_

#include <cstdint>
#include <string>

namespace zor {

struct ZipDwCfg {
  std::string zipUrl;         // "-url=" value, "?", "-md5=" value
  std::string zipPath;        // <updater folder>/update.zip
  std::string zipMd5;         // matches only as 32 lower-case hex digits
  std::string clientDic;      // the client bundle followed by "/"
  std::string clientExePath;  // the client bundle
  std::string pageCallParam;  // the restarted client's argument
  int32_t forcedUpdate = 0;   // > 0: stop the client before downloading
  std::string appName;        // the bundle's name without ".app"
};

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_ZIP_DW_CFG_H_
