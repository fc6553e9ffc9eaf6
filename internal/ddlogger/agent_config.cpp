#include "internal/ddlogger/agent_config.h"

#include "common/base/format.h"
#include "internal/utility/filetext.h"

namespace ddlogger {

base::Result<CVAfields> ParseCVAfields(const std::string& content) {
  auto document = utility::ParseJSONText(content);
  if (!document.ok()) return document.error();
  CVAfields fields;
  if (document->is_null()) return fields;
  if (!document->is_object()) {
    return base::Error(
        base::Sprintf("json: cannot unmarshal %s into the agent configuration", document->type_name()));
  }
  auto key = document->find("systemKey");
  if (key != document->end() && !key->is_null()) {
    if (!key->is_string()) {
      return base::Error(
          base::Sprintf("json: cannot unmarshal %s into member \"systemKey\" of type string",
                        key->type_name()));
    }
    fields.SystemKey = key->get<std::string>();
  }
  return fields;
}

}  // namespace ddlogger
