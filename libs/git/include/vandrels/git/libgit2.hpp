#pragma once
// libgit2 for the whole program: its global state set up in one place, the text of its last
// error, and owning handles that give back what libgit2 allocated. git2.h comes with this header
// for the callers that go on to use libgit2 itself.

#include <git2.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vandrels::git {

// Sets libgit2 up once per process, whichever thread comes first; it is never torn down, as
// other threads may be using it at any time. Every function here calls it; code that calls
// libgit2 directly calls it first.
//
// A configuration file that cannot be looked at (a home folder that is not readable, or a link
// loop on the way to it) would make libgit2 refuse to open or create any repository. While
// setting up, such folders are taken out of libgit2's configuration search paths, so they count
// as having no configuration; a folder whose file is there or simply missing stays as libgit2
// found it.
void initialize();

// The message of libgit2's last error on this thread, as libgit2 wrote it (not checked for
// UTF-8), or "unknown libgit2 error" when it recorded none.
std::string last_error_message();

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const { Free(object); }
};

using Repository = std::unique_ptr<git_repository, Freer<git_repository, git_repository_free>>;
using Reference = std::unique_ptr<git_reference, Freer<git_reference, git_reference_free>>;
using Commit = std::unique_ptr<git_commit, Freer<git_commit, git_commit_free>>;
using StatusList = std::unique_ptr<git_status_list, Freer<git_status_list, git_status_list_free>>;
using Config = std::unique_ptr<git_config, Freer<git_config, git_config_free>>;
using ConfigIterator = std::unique_ptr<git_config_iterator, Freer<git_config_iterator, git_config_iterator_free>>;

// Opens exactly this folder (or the git directory its ".git" names) as a repository, without
// searching upwards, so a folder inside some other repository is never taken for it. The error
// is last_error_message().
std::expected<Repository, std::string> open_repository(const std::filesystem::path& folder);

}  // namespace vandrels::git
