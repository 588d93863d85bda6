// DlgServiceLogMgr: the service log a page of 100 lines at a time, newest
// first; a search for a keyword; clearing the log; and its path and size
// limit (DlgServiceLogPath). DlgServiceLogSrh asks for the keyword. The
// viewer works on the console's own service log, so a changed path or size
// takes effect at once for the server this console runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/dialogs/dravik_dialog.h"

class ServiceLog;

enum ServiceLogId : int32_t {
  kIdcLogChange = 1024,
  kIdcLogText = 1025,
  kIdcLogClear = 1026,
  kIdcLogRefresh = 1027,
  kIdcLogNext = 1028,
  kIdcLogPrev = 1029,
  kIdcLogPath = 1030,
  kIdcLogSize = 1031,
  kIdcLogSearch = 1032,
  kIdcLogPathLabel = 1044,
  kIdcLogSizeLabel = 1045,
  // DlgServiceLogPath
  kIdcLogPathEdit = 1033,
  kIdcLogMaxEdit = 1034,
  kIdcLogPathEditLabel = 1030,
  kIdcLogMaxLabel = 1046,
  kIdcLogPathSelect = 1032,
  // DlgServiceLogSrh
  kIdcLogKeyword = 1035,
  kIdcLogKeywordLabel = 1041,
};

inline constexpr int32_t kLogPageLines = 100;

class DlgServiceLogMgr : public DravikDialog {
 public:
  // log: the engine's service log (null: the console's own).
  explicit DlgServiceLogMgr(ServiceLog* log = nullptr);

  int32_t Page() const { return m_iPage; }

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnCommand(int32_t id, int32_t code) override;

 private:
  void Refresh();
  // False when the page has no lines (the edit keeps what it showed, but
  // page 0 empties it).
  bool ShowPage(int32_t page);
  void OnClear();
  void OnSearch();
  void OnChange();
  void Tell(const char* text);

  ServiceLog* log_;
  int32_t m_iPage = 0;
  // ends_[k]: the read cursor after page k (0: the start of the log was
  // reached), so that each page can be read again from where it began.
  std::vector<uint64_t> ends_;
};

class DlgServiceLogPath : public DravikDialog {
 public:
  DlgServiceLogPath(std::string path, uint32_t max_megabytes);

  const std::string& Path() const { return m_strPath; }
  uint32_t MaxMegabytes() const { return m_iMaxSize; }

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnCommand(int32_t id, int32_t code) override;
  void OnOK() override;

 private:
  std::string m_strPath;
  uint32_t m_iMaxSize;
};

class DlgServiceLogSrh : public DravikDialog {
 public:
  DlgServiceLogSrh();

  const std::string& Keyword() const { return m_strKeyword; }

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnOK() override;

 private:
  std::string m_strKeyword;
};
