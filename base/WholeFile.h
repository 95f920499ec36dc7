#pragma once
// The one way Quorbel writes a file: under a temporary name in the same folder, flushed, then
// given its name, and the folder flushed, so that a crash or a full disk leaves the file whole or
// absent, never half. Results are 0 or the errno that stopped the write; nothing is left behind
// on failure.

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

namespace quorbel::base {

// What becomes of a file already standing at the name being written.
enum class Existing {
    Replace,  // the name is replaced (a link standing there is replaced itself, its target untouched)
    Keep,     // the file there is kept and the write fails with EEXIST
};

// The result when the name to be written is held by something that is not a file (a folder, a
// device, a pipe, a socket): a whole-file save never renames over it.
constexpr int kNotAFile = -1;

// 0 when a whole file may take the name `path`: nothing stands there, or a file does (or a link,
// which is replaced itself), or it cannot be looked at (the write then says why); kNotAFile when
// it is held by anything else.
// With `followLink` a link's target is judged instead, for writers that write through a link.
int replaceableName(const QString& path, bool followLink = false);

// The system's words for `error`, starting in lower case as they stand inside a sentence
// ("no space left on device").
QString errorWords(int error);

// Writes `bytes` whole to `path` (mode 0644). 0 or the errno why not; kNotAFile when the name is
// held by a folder, device, pipe or socket.
int writeWhole(const QString& path, const QByteArray& bytes, Existing existing);

// Gives the finished file `from` the name `to` in the same folder, never replacing a file there,
// not even in a race: a hard link where the file system has them, else an exclusive rename.
// EEXIST when the name is taken. `from` is gone on success.
int placeNew(const std::string& from, const std::string& to);

// Gives `from` the first name `nameFor(0)`, `nameFor(1)`, ... that is free, as placeNew does;
// `placed` receives it, and `chosen` (when given) its number. EEXIST when `tries` names were all taken.
int placeAtFreeName(const std::string& from, const std::function<std::string(int)>& nameFor, int tries,
                    std::string& placed, int* chosen = nullptr);

// Makes a new folder in `parent` (mode 0755) at the first free name of `name`, `name`-2, `name`-3,
// ... (at most `tries`), never entering one that stands there already, and flushes `parent` so
// the folder outlives a power cut. `made` receives its name. 0, or the errno why not (EEXIST when
// every name was taken).
int makeNewFolder(const std::string& parent, const std::string& name, int tries, std::string& made);

// The file's bytes reach the disk (its size too).
int flushFileData(int fd);
int flushFile(const std::string& path);
// The names in `folder` reach the disk: after a power cut a file is found under its new name.
int flushFolder(const std::string& folder);

}  // namespace quorbel::base
