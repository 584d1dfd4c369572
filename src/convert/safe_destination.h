// The destination of one conversion, kept safe while the conversion writes.
//
// - A lock beside it (".<name>.tablyra-lock", flock) is held for the whole
//   run: a second run on the same destination stops at once instead of
//   mixing its sheets in or silently replacing the first run's workbook.
// - Every workbook of the run (the destination and, with split data, its
//   companions) is written to a staging file beside its final name
//   (".<name>.tablyra-tmp-<part>-XXXXXX") and put in place by rename only
//   when the run has finished. Until then the old workbook is untouched,
//   content, mode, owner and group; the new one takes over the old one's
//   mode, and its owner and group where the system lets us.
// - Staging files of a run that was killed (SIGKILL, power loss) are
//   recognised by their names and removed by the next run that takes the
//   lock; those of a run that ends early otherwise are removed by the run
//   itself (tk_run_files).
//
// Companions. book.xls has the companions book(1).xls, book(2).xls, ...
// A run puts in place the companions it wrote; with split data on it then
// removes the companions numbered after its last one, up to the first
// missing number: they belong to an earlier, longer conversion. Files
// beyond such a gap, and every companion when split data is off, are left
// alone.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include <optional>
#include <string>
#include <vector>

class sheet_writer;

// The destination with "(n)" after its base name; n = 0 is the destination.
std::u16string xls_companion_path(const std::u16string& destination, int n);

// The name as the workbook's file: absolute, with the given extension ("xls"
// or "xlsx") in place of the one it had or added, so that a name given as
// notes.txt never replaces that text file. None for an empty name or one
// that names a folder ("reports/").
std::optional<std::u16string> xls_workbook_path(const std::u16string& name, const std::u16string& extension);

// The existing files a run on this destination may replace: the destination
// and, with split data, every companion book(n).xls there is (the run
// replaces those it writes and removes the others up to the first gap).
std::vector<std::u16string> xls_files_replaced(const std::u16string& destination, bool split_data);

class xls_destination {
public:
    // Takes the lock and removes stale staging files. A level-1 tk_exception
    // when another run holds the lock or no file can be made in the folder.
    // The writer is the one that writes the staging files: a discard makes
    // it forget them too. It must outlive the destination.
    xls_destination(std::u16string path, sheet_writer& writer);
    // Removes the staging files not put in place, then the lock.
    ~xls_destination();
    xls_destination(const xls_destination&) = delete;
    xls_destination& operator=(const xls_destination&) = delete;

    const std::u16string& path() const noexcept { return m_path; }

    // Where part n (0 the destination, n the companion (n)) is written; the
    // same path for the same n during the run.
    std::u16string staging_path(int part);
    // The staging files that exist on disk, by part, in order.
    std::vector<std::u16string> staged_files() const;

    // Puts every staged part in place, then, with split data, removes the
    // stale companions after the last one. A staged part that is missing, or
    // a first rename that fails, is a level-1 tk_exception (nothing was
    // replaced); a later rename that fails is a level-0 one (the set is
    // partly new) naming the file.
    void install(bool split_data);
    // The final names install put in place, by part.
    const std::vector<std::u16string>& installed() const noexcept { return m_installed; }

    // The rename install uses; tests make it fail.
    static int (*s_rename)(const char* from, const char* to);
    // Removes the staging files (a run that did not finish).
    void discard() noexcept;

    // The lock file and the name prefix of the staging files.
    static std::string lock_path(const std::string& destination);
    static std::string staging_prefix(const std::string& destination);

private:
    void refuse_foreign_link() const;
    void refuse_long_name() const;
    void remove_stale_files() const;

    std::u16string m_path;
    std::string m_narrow;
    sheet_writer& m_writer;
    std::string m_lock_path;
    int m_lock_fd = -1;
    std::vector<std::string> m_staging; // by part; empty: not made yet
    std::vector<std::u16string> m_installed;
};
