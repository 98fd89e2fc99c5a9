// Unicode case mapping for comparing and normalising text the user typed or a program wrote.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct UCaseMap;

namespace tamberlo {

// Full case mapping of the root locale (no Turkish or Lithuanian rules), as the Unicode
// tables give it: "ß" upper-cases to "SS", "İ" lower-cases to "i" with a combining dot.
// Ill-formed UTF-8 passes through unchanged. One mapper serves any number of texts.
class CaseMapper {
 public:
  CaseMapper();  // std::runtime_error when ICU cannot open the map
  ~CaseMapper();
  CaseMapper(const CaseMapper&) = delete;
  CaseMapper& operator=(const CaseMapper&) = delete;

  std::string lower(std::string_view text) const;
  std::string upper(std::string_view text) const;

 private:
  struct Close {
    void operator()(UCaseMap* map) const noexcept;
  };
  std::unique_ptr<UCaseMap, Close> map_;
};

}  // namespace tamberlo
