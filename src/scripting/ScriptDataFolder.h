// The scripts' data folder "./data/scriptData": the files scripts write there, which share the
// storage of the datasets and the settings. The folder has a quota for all scripts together (the
// build setting TOLM_SCRIPT_DATA_QUOTA), and a script writes only its own files: those directly
// in the folder whose name, without its last suffix, is the script's name ("<name>.json" of
// zx.save, "<name>.txt", ...). Pure functions over the file system; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ZxLua {

// The quota in bytes.
uint64_t dataFolderQuota();
// The text of a write refused by the quota.
std::string dataQuotaText();
// Whether `bytes` more fit in the folder, `replaced` bytes of a file they replace going.
bool dataFolderHasRoom(uint64_t bytes, uint64_t replaced = 0);
// Whether `path` (inside the folder) is a file the script may write. Throws nothing.
bool isOwnDataFile(const std::string& path, const std::string& scriptName);

} // namespace ZxLua
