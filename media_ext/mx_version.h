// The run-time half of the libavformat 59 pin of our demuxers.
#ifndef LORVAN_MEDIA_EXT_MX_VERSION_H_
#define LORVAN_MEDIA_EXT_MX_VERSION_H_

// 0 when our demuxers may run on the loaded libavformat, else AVERROR(ENOSYS)
// (logged once per call).
int mx_demuxers_usable();
// The same test for a given avformat_version() value.
int mx_demuxers_usable_with(unsigned version);

#endif  // LORVAN_MEDIA_EXT_MX_VERSION_H_
