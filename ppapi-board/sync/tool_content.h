// The sync manager's records: one queued change (ToolContent), one drawn
// object's sync identity (ToolConfig) and one announced document (DocInfo).
#ifndef LORVAN_PPAPI_BOARD_SYNC_TOOL_CONTENT_H_
#define LORVAN_PPAPI_BOARD_SYNC_TOOL_CONTENT_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ToolContent {
  std::string action;
  std::string objectId;
  std::string text;
  std::vector<float> xs;
  std::vector<float> ys;
  std::vector<int32_t> pressures;
  std::vector<int32_t> matrix;
  std::string pagePath;
  int32_t docId = -1;
  int32_t maxPage = -1;
  std::string urlPrefix;
  std::vector<std::string> cdnHosts;
  int32_t pageNo = -1;
  std::string pageUrl;
  std::array<float, 4> backgroundRect{};  // left, top, right, bottom
  std::array<float, 4> showRect{};
  std::string recordText;
  int32_t syncId = -1;
};

struct ToolConfig {
  int32_t kind = -1;
  bool dash = false;
  std::string path;
  bool newProperty = false;
  std::string propertyJson;
  std::string propertyId;
  std::string paintPath;
  float widthRate = 1;
  float heightRate = 1;
};

struct DocInfo {
  int32_t docId = -1;
  int32_t maxPage = -1;
  std::string urlPrefix;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_TOOL_CONTENT_H_
