// Records how this program was started in "<its own path>.json", written under a temporary name
// and renamed so that readers never see half a record. With --hold among its arguments it then
// runs until killed.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/service/system/launch_probe.h"

int main(int argc, char** argv) {
  winsystem::probe::StartInfo info = winsystem::probe::ReadStartInfo(argc, argv);
  nlohmann::json record = {{"pid", info.pid},
                           {"args", info.args},
                           {"command_line", info.command_line},
                           {"environment", info.environment},
                           {"desktop", info.desktop},
                           {"startup_flags", info.startup_flags},
                           {"show_window", info.show_window}};
  std::string temporary = info.self_path + ".json.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << record.dump();
    if (!out.flush()) return 1;
  }
  if (std::rename(temporary.c_str(), (info.self_path + ".json").c_str()) != 0) return 1;
  if (std::find(info.args.begin(), info.args.end(), "--hold") != info.args.end()) winsystem::probe::Hold();
  return 0;
}
