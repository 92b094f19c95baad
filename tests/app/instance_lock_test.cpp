/*
 * Checks platform::InstanceLock::acquire, which returns an object whose state() is acquired,
 * held_by_another or unavailable, with error() explaining a failure. The lock lasts as long as the
 * object that holds it: it survives a move and is freed when the holder is destroyed. A path that
 * cannot be opened, or a symbolic link at the lock's name, gives unavailable.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/instance_lock.h"
#include "temp_folder.h"

namespace penwick::app {
namespace {

using platform::InstanceLock;

TEST(InstanceLock, OnlyOneHolderAtATimeUntilReleased) {
  TempFolder temp;
  std::filesystem::create_directories(temp.path() / "run");
  const auto file = temp.path() / "run" / "app.lock";
  {
    auto first = InstanceLock::acquire(file);
    ASSERT_EQ(first.state(), InstanceLock::State::acquired) << first.error();
    // flock locks belong to the open file, so a second open conflicts even in one process.
    EXPECT_EQ(InstanceLock::acquire(file).state(), InstanceLock::State::held_by_another);
    // Moving the lock into another object keeps it held; the moved-from object does not release
    // it.
    auto moved = std::move(first);
    EXPECT_EQ(InstanceLock::acquire(file).state(), InstanceLock::State::held_by_another);
  }
  // Both first and moved were destroyed at the end of the block, so the lock is free again.
  EXPECT_EQ(InstanceLock::acquire(file).state(), InstanceLock::State::acquired);
}

TEST(InstanceLock, AnUnopenableFileIsReportedNotMistakenForAnotherInstance) {
  TempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  // The lock's parent is a regular file, so opening fails; that must read as unavailable, not as
  // another running instance.
  auto lock = InstanceLock::acquire(temp.path() / "file" / "app.lock");
  EXPECT_EQ(lock.state(), InstanceLock::State::unavailable);
  EXPECT_NE(lock.error().find("could not open the lock file"), std::string::npos) << lock.error();
}

TEST(InstanceLock, ALinkInTheLockFilesPlaceIsRefused) {
  TempFolder temp;
  // The link points at a file that does not exist; acquiring must refuse it and must not create
  // that file through it.
  std::filesystem::create_symlink(temp.path() / "elsewhere.lock", temp.path() / "app.lock");
  auto lock = platform::InstanceLock::acquire(temp.path() / "app.lock");
  EXPECT_EQ(lock.state(), platform::InstanceLock::State::unavailable);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "elsewhere.lock"));
}

}  // namespace
}  // namespace penwick::app
