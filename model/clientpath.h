// The directory every file of the library lives in.
#pragma once

#include <string>

namespace ruvo {

void SetClientPath(std::string path);
// The path given by rvSetClientPath, or the directory of the host executable.
std::string GetClientPath();
void ClearClientPath();

}  // namespace ruvo
