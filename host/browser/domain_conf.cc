/*
 * Gives MainContextImpl::DownloadDomainConf an empty body, so calling it returns at once.
 */
#include "host/browser/domain_conf.h"

namespace client {

void MainContextImpl::DownloadDomainConf() {}

}  // namespace client
