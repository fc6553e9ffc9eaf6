// Route scripts read from a JSON file, for answers the --fault syntax cannot spell (bodies,
// Set-Cookie headers).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "tools/ra-sim/simulator.h"

namespace rasim {

// The scripts of the JSON text `text`: an object whose members are routes ("<METHOD> <pattern>")
// holding arrays of answers. Each answer is an object with any of "status" (100 to 999), "delay"
// (a duration such as "2s"), "body" (text sent in place of the answer's body), "body_size" (a
// body of that many 'x' bytes instead), "set_cookie" (an array of Set-Cookie values added to the
// answer), "reset" (true: no answer, the connection is reset after the delay) and "repeat" (true:
// the answer stays in force); {} answers normally once.
base::Result<std::vector<std::pair<std::string, std::vector<Fault>>>> ParseScript(const std::string& text);

// The scripts of the file at `path` (see ParseScript); errors name the file.
base::Result<std::vector<std::pair<std::string, std::vector<Fault>>>> ReadScriptFile(const std::string& path);

}  // namespace rasim
