// The locks of a model prefix: one trainMend run at a time writes under a
// prefix, and a reader never sees a label's two files while they move.
#pragma once

#include <ostream>
#include <string>

namespace mend
{

/// "<prefix>-trainMend.lock": held by a trainMend run for its whole length.
std::string
runLockFileName(const std::string & modelPrefix);

/// "<prefix>-trainMend-commit.lock": held by trainMend alone while it moves
/// model files, and shared by the readers of a label's two files.
std::string
commitLockFileName(const std::string & modelPrefix);

/// A trainMend run's hold on its prefix, from construction to destruction.
/// The kernel lets go of it when the process ends, killed or not, so a lock
/// of a run that is gone is simply taken. The lock files stay: another
/// process may hold them open.
class modelRunLock
{
public:
  /// Takes the prefix's run lock; while another run holds it, writes one line
  /// on `err` (the waiting, and the holder's process number when known) and
  /// waits. Throws MendError when a lock file can be neither created nor
  /// opened, or locking it fails; on a file system that takes no locks at
  /// all, warns on `err` and goes on unlocked.
  modelRunLock(const std::string & modelPrefix, std::ostream & err);
  ~modelRunLock();
  modelRunLock(const modelRunLock &) = delete;
  modelRunLock & operator=(const modelRunLock &) = delete;

  const std::string & modelPrefix() const { return m_ModelPrefix; }

  /// While one of these lives, no reader holds the prefix's commit lock and
  /// none gets it: the run may move model files.
  class moving
  {
  public:
    explicit moving(const modelRunLock & run);
    ~moving();
    moving(const moving &) = delete;
    moving & operator=(const moving &) = delete;

  private:
    int m_Fd;
  };

private:
  std::string m_ModelPrefix;
  int m_RunFd = -1;
  int m_CommitFd = -1;
};

/// A reader's hold on a prefix's commit lock, shared with other readers. When
/// the lock file is not there, or cannot be opened (a model folder the reader
/// may not write to, whose models no trainMend has written with a lock), the
/// files are read without the lock.
class modelReadLock
{
public:
  explicit modelReadLock(const std::string & modelPrefix);
  ~modelReadLock();
  modelReadLock(const modelReadLock &) = delete;
  modelReadLock & operator=(const modelReadLock &) = delete;

  /// Waits while a commit moves files of the prefix; until release, none does.
  void acquire();
  void release();

private:
  std::string m_FileName;
  int m_Fd = -1;
  bool m_Held = false;
};

} // namespace mend
