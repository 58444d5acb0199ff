// The domain-configuration download, run once per process on the main
// context's worker thread (MainContextImpl::DownloadDomainConf).
#ifndef LORVAN_HOST_BROWSER_DOMAIN_CONF_H_
#define LORVAN_HOST_BROWSER_DOMAIN_CONF_H_

#include "host/browser/main_context_impl.h"

#endif  // LORVAN_HOST_BROWSER_DOMAIN_CONF_H_
