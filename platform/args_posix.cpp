/*
 * Copies the argc elements of argv as they are, without conversion.
 */
#include "platform/args.h"

namespace platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace platform
