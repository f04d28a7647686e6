#include "paths.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The bounds of the buffers the directory and the paths were always built in.
constexpr size_t kDirectoryBound = 1024;
constexpr size_t kPathBound = 2048;

std::string joined(const std::string &head, const char *tail)
{
    char path[kPathBound];
    snprintf(path, sizeof path, "%s%s", head.c_str(), tail);
    return path;
}

}  // namespace

std::string recordings_directory()
{
    const char *home = getenv("HOME");
    char dir[kDirectoryBound];
    // An empty HOME names no directory: taken as "/" it would put the
    // recordings at the root of the file system.
    snprintf(dir, sizeof dir, "%s/Videos/Screenrecords/", home && *home ? home : ".");
    return dir;
}

std::string recording_path(const char *file_name)
{
    return joined(recordings_directory(), file_name);
}

std::string save_path_for(const std::string &name)
{
    if (name[0] == '/')
        return joined({}, name.c_str());
    return recording_path(name.c_str());
}

std::string with_container_extension(const std::string &name, const std::string &file_name)
{
    const size_t dot = file_name.rfind('.');
    if (dot == std::string::npos)
        return name;
    const std::string extension = file_name.substr(dot);
    if (name.size() >= extension.size() &&
        strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0)
        return name;
    return name + extension;
}
