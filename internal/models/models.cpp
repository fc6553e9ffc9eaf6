#include "internal/models/models.h"

#include <string_view>

#include "common/base/gojson.h"

namespace models {

namespace {

// Writes an object's members in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter() : out_("{") {}

  void Text(std::string_view name, std::string_view value) {
    Name(name);
    base::AppendJSONString(out_, value);
  }
  void TextUnlessEmpty(std::string_view name, std::string_view value) {
    if (!value.empty()) Text(name, value);
  }
  void Raw(std::string_view name, std::string_view json) {
    Name(name);
    out_ += json;
  }

  std::string Finish() && {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void Name(std::string_view name) {
    if (out_.size() > 1) out_ += ',';
    base::AppendJSONString(out_, name);
    out_ += ':';
  }

  std::string out_;
};

}  // namespace

std::string Marshal(const EndReason& reason) {
  ObjectWriter w;
  if (reason.Code != 0) w.Raw("code", std::to_string(reason.Code));
  w.TextUnlessEmpty("message", reason.Message);
  return std::move(w).Finish();
}

std::string Marshal(const System& system) {
  ObjectWriter w;
  w.TextUnlessEmpty("hostname", system.Hostname);
  w.TextUnlessEmpty("serialno", system.Serialno);
  return std::move(w).Finish();
}

std::string Marshal(const User& user) {
  ObjectWriter w;
  w.TextUnlessEmpty("id", user.ID);
  w.TextUnlessEmpty("name", user.Name);
  return std::move(w).Finish();
}

std::string Marshal(const Master& master) {
  ObjectWriter w;
  w.Raw("systemInfo", Marshal(master.SystemInfo));
  w.Raw("userInfo", Marshal(master.UserInfo));
  return std::move(w).Finish();
}

std::string Marshal(const RASession& session) {
  ObjectWriter w;
  w.TextUnlessEmpty("id", session.ID);
  if (session.EndReason) w.Raw("endReason", Marshal(*session.EndReason));
  if (session.Master) w.Raw("master", Marshal(*session.Master));
  w.TextUnlessEmpty("status", session.Status);
  return std::move(w).Finish();
}

}  // namespace models
