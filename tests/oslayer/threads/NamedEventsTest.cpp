// Named events between processes: an event ends with its last handle, wherever that was, and
// "Local\" names belong to the calling account; root's stay apart from the interactive user's.

#include "oslayer/ErrorMapping.h"
#include "oslayer/Events.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/SecurityDescriptor.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"
#include "InteractiveUser.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace oslayer;

namespace {

// A machine root that an ordinary user can reach (the build tree may be out of its reach), made
// and prepared by root; the scoped root restores the previous one.
class ReachableMachine {
public:
    ReachableMachine() : m_path(VelmarTest::makeSharedTempDir() + "/machine")
    {
        EXPECT_EQ(::mkdir(m_path.c_str(), 0755), 0);
        ::setenv("VELMAR_MACHINE_ROOT", m_path.c_str(), 1);
        EXPECT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    }
    std::string at(const std::string& sub) const { return m_path + "/" + sub; }

private:
    VelmarTest::ScopedMachineRoot m_scoped;
    std::string m_path;
};

bool dropTo(uid_t uid, gid_t gid)
{
    return ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Creates the event, sets it and reports whether both worked.
bool createAndSet(const std::u16string& name, EventHandle& event)
{
    event = CreateEventW(nullptr, true, false, name);
    return event && GetLastError() == ERROR_SUCCESS && SetEvent(event);
}

bool isSet(const EventHandle& event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

} // namespace

TEST(NamedEvents, EndWithTheirLastHandleInAnyProcess)
{
    VelmarTest::ScopedMachineRoot root;
    ScopedInteractiveUser interactive("root");
    const std::string file = root.at("objects/Local/0/Gone.event");

    // A handle of another process keeps it: this one opens the set event.
    {
        VelmarTest::ForkedHolder holder([](const VelmarTest::ForkedHolder::Keep& keep) {
            EventHandle event;
            keep(createAndSet(u"Local\\Gone", event));
        });
        ASSERT_TRUE(holder.holding());
        EventHandle opened = OpenEventW(EVENT_ALL_ACCESS, false, u"Local\\Gone");
        ASSERT_TRUE(opened);
        EXPECT_TRUE(isSet(opened));
        EXPECT_EQ(holder.release(), 0);
        // Still this handle's.
        EventHandle again = CreateEventW(nullptr, true, false, u"Local\\Gone");
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_TRUE(isSet(again));
    }
    struct stat st {};
    EXPECT_NE(::lstat(file.c_str(), &st), 0) << "the last handle removes the file";

    // Gone once the other process closed it: open finds nothing, create starts it unsignalled.
    EXPECT_EQ(VelmarTest::runInChild([] {
                  EventHandle event;
                  return createAndSet(u"Local\\Gone", event) ? 0 : 1;
              }),
              0);
    EXPECT_FALSE(OpenEventW(EVENT_ALL_ACCESS, false, u"Local\\Gone"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    {
        EventHandle fresh = CreateEventW(nullptr, true, false, u"Local\\Gone");
        ASSERT_TRUE(fresh);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_FALSE(isSet(fresh));
    }

    // Also when the process that held it is killed and leaves its file behind.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = VelmarTest::startInChild([&] {
        EventHandle event;
        const char told = createAndSet(u"Local\\Gone", event) ? '1' : '0';
        if (::write(ready[1], &told, 1) != 1)
            return 1;
        for (;;)
            ::pause();
    });
    ::close(ready[1]);
    char told = 0;
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(told, '1');
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    ::kill(killed, SIGKILL);
    EXPECT_EQ(VelmarTest::waitForChild(killed), -1);
    EXPECT_FALSE(OpenEventW(EVENT_ALL_ACCESS, false, u"Local\\Gone"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EventHandle fresh = CreateEventW(nullptr, true, false, u"Local\\Gone");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(isSet(fresh));
}

TEST(NamedEvents, LocalNamesAreTheAccountsOwnAndRootKeepsItsOwnWhoeverSitsAtTheSeat)
{
    ReachableMachine root;
    const uid_t nobody = VelmarTest::nobodyUid();
    const gid_t nobodyGroup = VelmarTest::nobodyGid();

    // An ordinary user's event, held while root looks for it.
    VelmarTest::ForkedHolder holder([&](const VelmarTest::ForkedHolder::Keep& keep) {
        EventHandle event;
        keep(dropTo(nobody, nobodyGroup) && createAndSet(u"Local\\Session", event));
    });
    ASSERT_TRUE(holder.holding());
    struct stat st {};
    ASSERT_EQ(::lstat(root.at("objects/Local/" + std::to_string(nobody)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    for (const char* seat : {"root", "nobody"}) {
        SCOPED_TRACE(seat);
        // Root's name is its own, in its own folder, also with that user at the seat.
        ScopedInteractiveUser interactive(seat);
        EventHandle own = CreateEventW(nullptr, true, false, u"Session");
        ASSERT_TRUE(own);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_FALSE(isSet(own));
        ASSERT_EQ(::lstat(root.at("objects/Local/0").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(::access(root.at("objects/Local/0/Session.event").c_str(), F_OK), 0);
        // The user's names reach none of root's.
        EventHandle roots = CreateEventW(nullptr, true, false, u"Local\\RootsOwn");
        ASSERT_TRUE(roots);
        EXPECT_EQ(VelmarTest::runInChild(
                      [] { return !OpenEventW(EVENT_ALL_ACCESS, false, u"Local\\RootsOwn") ? 0 : 1; }, nobody,
                      nobodyGroup),
                  0);
        // Global names are one for every session.
        EventHandle global = CreateEventW(nullptr, true, false, u"Global\\Session");
        EXPECT_TRUE(global);
    }
    EXPECT_EQ(holder.release(), 0);

    // A user whose session folder another account made first is refused, not misled.
    const uid_t other = 54321;
    EXPECT_EQ(VelmarTest::runInChild(
                  [&] { return ::mkdir(root.at("objects/Local/" + std::to_string(other)).c_str(), 0700); }, nobody,
                  nobodyGroup),
              0);
    EXPECT_EQ(VelmarTest::runInChild(
                  [] {
                      EventHandle event = CreateEventW(nullptr, true, false, u"Local\\Squatted");
                      return !event && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
                  },
                  other, nobodyGroup),
              0);
}

TEST(NamedEvents, AGlobalEventOpenToEveryoneIsSetByAnotherAccount)
{
    ReachableMachine root;
    SecurityDescriptorPtr everyone;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;0x1F0003;;;WD)", 1, everyone));
    SECURITY_ATTRIBUTES attributes;
    attributes.descriptor = everyone.get();
    EventHandle open = CreateEventW(&attributes, true, false, u"Global\\OpenTripwire");
    EventHandle own = CreateEventW(nullptr, true, false, u"Global\\OwnTripwire");
    ASSERT_TRUE(open && own);
    // Another account's process opens it by name and sets it.
    EXPECT_EQ(VelmarTest::runInChild(
                  [] {
                      EventHandle opened = OpenEventW(EVENT_MODIFY_STATE, false, u"Global\\OpenTripwire");
                      if (!opened || !SetEvent(opened))
                          return 1;
                      // Root's event with default security is root's alone.
                      return !OpenEventW(EVENT_MODIFY_STATE, false, u"Global\\OwnTripwire")
                                  && GetLastError() == ERROR_ACCESS_DENIED
                          ? 0
                          : 2;
                  },
                  VelmarTest::nobodyUid(), VelmarTest::nobodyGid()),
              0);
    EXPECT_EQ(WaitForMultipleObjects({own, open}, false, 0), WAIT_OBJECT_0 + 1);
}
