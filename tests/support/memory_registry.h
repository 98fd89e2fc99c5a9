// A registry held in memory behind the reader interface of the system's, which a test can
// tell to fail at each step. It keeps count of the keys it opened and of those still open,
// and notes every call made with a key that is not open.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace test_support {

class MemoryRegistry : public platform::RegistryReader {
 public:
  struct Node {
    std::string name;
    std::vector<std::unique_ptr<Node>> subkeys;  // in index order
    std::map<std::string, platform::RegistryValue> values;
    bool fail_open = false;            // the key cannot be opened (access denied)
    bool fail_count = false;           // its number of subkeys cannot be read
    std::set<std::size_t> fail_name;   // indices whose subkey cannot be enumerated
    std::set<std::string> fail_value;  // values that exist but cannot be read

    // The key at a path of names joined by backslashes, made when missing. Names compare
    // without regard to ASCII letter case, as the system's do.
    Node& key(std::string_view path) {
      Node* node = this;
      while (!path.empty()) {
        const auto cut = path.find('\\');
        const std::string_view part = path.substr(0, cut);
        Node* next = node->find(part);
        if (!next) {
          node->subkeys.push_back(std::make_unique<Node>());
          next = node->subkeys.back().get();
          next->name = std::string(part);
        }
        node = next;
        path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
      }
      return *node;
    }
    Node* find(std::string_view name) const {
      for (const auto& sub : subkeys)
        if (same_name(sub->name, name)) return sub.get();
      return nullptr;
    }
    Node& set(const std::string& value_name, std::string text,
              platform::RegistryValueType type = platform::RegistryValueType::string) {
      values[value_name] = platform::RegistryValue{type, std::move(text)};
      return *this;
    }
  };

  static constexpr const char* UNINSTALL =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

  Node& root(platform::RegistryRoot root, platform::RegistryView view) {
    return roots_[{root, view}];
  }
  Node& key(platform::RegistryRoot r, platform::RegistryView v, std::string_view path) {
    return root(r, v).key(path);
  }
  Node& uninstall(platform::RegistryRoot r, platform::RegistryView v) {
    return key(r, v, UNINSTALL);
  }
  // One program's subkey under the Uninstall key of a view, with its usual values; empty
  // texts are left out.
  Node& program(platform::RegistryRoot r, platform::RegistryView v, const std::string& subkey,
                const std::string& name, const std::string& uninstall_string,
                const std::string& publisher = {}, const std::string& version = {}) {
    Node& node = uninstall(r, v).key(subkey);
    if (!name.empty()) node.set("DisplayName", name);
    if (!uninstall_string.empty()) node.set("UninstallString", uninstall_string);
    if (!publisher.empty()) node.set("Publisher", publisher);
    if (!version.empty()) node.set("DisplayVersion", version);
    return node;
  }

  std::size_t opened() const { return opened_; }
  std::size_t still_open() const { return open_.size(); }
  // Calls made with a key that was not open (never opened, or closed already).
  const std::vector<std::string>& misuse() const { return misuse_; }

  std::optional<Key> open_key(platform::RegistryRoot r, platform::RegistryView v,
                              const std::string& path) override {
    const auto it = roots_.find({r, v});
    if (it == roots_.end()) return std::nullopt;
    const Node* node = &it->second;
    std::string_view rest = path;
    while (node && !rest.empty()) {
      const auto cut = rest.find('\\');
      node = node->find(rest.substr(0, cut));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    return open(node);
  }
  std::optional<std::size_t> subkey_count(Key key) override {
    const Node* node = lookup(key, "subkey_count");
    if (!node || node->fail_count) return std::nullopt;
    return node->subkeys.size();
  }
  std::optional<std::string> subkey_name(Key key, std::size_t index) override {
    const Node* node = lookup(key, "subkey_name");
    if (!node || index >= node->subkeys.size() || node->fail_name.count(index)) return std::nullopt;
    return node->subkeys[index]->name;
  }
  std::optional<Key> open_subkey(Key key, const std::string& name) override {
    const Node* node = lookup(key, "open_subkey");
    return node ? open(node->find(name)) : std::nullopt;
  }
  std::optional<platform::RegistryValue> query_value(Key key, const std::string& name) override {
    const Node* node = lookup(key, "query_value");
    if (!node || node->fail_value.count(name)) return std::nullopt;
    const auto it = node->values.find(name);
    if (it == node->values.end()) return std::nullopt;
    return it->second;
  }
  void close_key(Key key) noexcept override {
    if (open_.erase(key) == 0) misuse_.push_back("close_key of " + std::to_string(key));
  }

 private:
  static bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      };
      if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
  }
  std::optional<Key> open(const Node* node) {
    if (!node || node->fail_open) return std::nullopt;
    const Key key = ++next_key_;
    open_.emplace(key, node);
    ++opened_;
    return key;
  }
  const Node* lookup(Key key, const char* call) {
    const auto it = open_.find(key);
    if (it != open_.end()) return it->second;
    misuse_.push_back(std::string(call) + " on " + std::to_string(key));
    return nullptr;
  }

  std::map<std::pair<platform::RegistryRoot, platform::RegistryView>, Node> roots_;
  std::map<Key, const Node*> open_;
  Key next_key_ = 0;
  std::size_t opened_ = 0;
  std::vector<std::string> misuse_;
};

}  // namespace test_support
