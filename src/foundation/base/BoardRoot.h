// The board root: every absolute path of the board ("/APP/data", "/sys/class/gpio", "/dev/ttymxc1",
// "/sbin/ip", ...) is formed here, with the root in front of it.
//
// The root is the environment variable TOLM_ROOT, read once on first use; unset, empty or "/"
// means the real board. On a development machine it points at a sandbox folder, so that the
// process never reaches the host's own files, devices or programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The root without a trailing slash; "" on the real board.
const std::string& U_BoardRoot();

// True when a sandbox root is in force (TOLM_ROOT set to something other than "/").
bool U_IsSandboxRoot();

// Forms a board path into a caller buffer: an absolute path gets the root in front, a relative
// path is copied unchanged. 0; EWINVAL for a null argument or zero size; EWBUF2SHORT when cut.
[[nodiscard]] int U_BoardPath(char* dst, size_t size, const char* path);

// The same, returning the text.
std::string U_BoardPath(std::string_view path);

// The other way: the board path of a host path, for a path formed by U_BoardPath (or made under
// it, such as a temporary file) that must be handed on as a board path. An absolute path under the
// root loses the root ("<root>/tmp/a" gives "/tmp/a", the root itself "/"); on the real board and
// for a relative path, the path itself. "" for an absolute path outside the root, which no board
// path names.
std::string U_BoardPathOfHostPath(std::string_view hostPath);

// Reads TOLM_ROOT again (start-up and tests). Safe beside threads that form paths: they see the
// old root or the new one whole, and a reference from U_BoardRoot stays valid.
void U_BoardRootReload();
