#pragma once
// Watches an X server for a program's first window: the moment its main window (the first top-level
// window of at least kMinimumSide pixels each way) is mapped, and the moment that window first
// shows a page, told by its pixels: every sample point has the page's background colour. The
// window's content is followed through the DAMAGE extension (a report each time it is drawn
// to), so nothing is polled; the times are those at which the events were read.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <poll.h>
#include <string>

namespace VelmarBench {

class FirstWindowWatch {
public:
    using Clock = std::chrono::steady_clock;

    struct Moments {
        Clock::time_point mapped {};
        Clock::time_point painted {};
        bool hasMapped = false;
        bool hasPainted = false;
    };

    // `pageColour` is 0xRRGGBB.
    FirstWindowWatch(const std::string& display, uint32_t pageColour) : mPageColour(pageColour)
    {
        int screenNumber = 0;
        mConnection = xcb_connect(display.c_str(), &screenNumber);
        if (!mConnection || xcb_connection_has_error(mConnection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(mConnection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem)
            return;
        mRoot = screens.data->root;
        std::unique_ptr<xcb_damage_query_version_reply_t, decltype(&std::free)> version(
            xcb_damage_query_version_reply(mConnection, xcb_damage_query_version(mConnection, 1, 1), nullptr), &std::free);
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(mConnection, &xcb_damage_id);
        if (!version || !damage || !damage->present)
            return;
        mDamageNotify = static_cast<uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(mConnection, mRoot, XCB_CW_EVENT_MASK, &mask);
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> sync(
            xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr), &std::free);
        mReady = static_cast<bool>(sync);
    }
    ~FirstWindowWatch()
    {
        if (mConnection)
            xcb_disconnect(mConnection);
    }
    FirstWindowWatch(const FirstWindowWatch&) = delete;
    FirstWindowWatch& operator=(const FirstWindowWatch&) = delete;

    bool ready() const { return mReady; }

    // Forgets the windows of an earlier run and what is queued about them (call between runs,
    // once the earlier run's programs have ended).
    void reset()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(mConnection))
            std::free(event);
        mDamages.clear();
        mMain = XCB_NONE;
        mMoments = Moments();
    }

    // Follows the server until the main window shows the page, `until` passes, or `ended` (a
    // descriptor, -1 for none: a pidfd of the program) becomes readable. The moments seen.
    Moments watch(Clock::time_point until, int ended)
    {
        while (!mMoments.hasPainted) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(mConnection)) {
                handle(event, Clock::now());
                std::free(event);
            }
            xcb_flush(mConnection);
            if (mMoments.hasPainted || xcb_connection_has_error(mConnection))
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd fds[2] = {{xcb_get_file_descriptor(mConnection), POLLIN, 0}, {ended, POLLIN, 0}};
            const int ready = ::poll(fds, ended >= 0 ? 2 : 1, static_cast<int>(left));
            if (ready > 0 && ended >= 0 && (fds[1].revents & POLLIN))
                break;
        }
        return mMoments;
    }

    static constexpr int kMinimumSide = 200;

private:
    void handle(xcb_generic_event_t* event, Clock::time_point now)
    {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            // Followed from its creation: a window can be drawn to as soon as it is mapped, before
            // a look at its map could start following it.
            const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
            const xcb_damage_damage_t damage = xcb_generate_id(mConnection);
            xcb_damage_create(mConnection, damage, created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            mDamages[created->window] = damage;
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (mMain != XCB_NONE || !largeEnough(mapped->window))
                return;
            mMain = mapped->window;
            mMoments.mapped = now;
            mMoments.hasMapped = true;
            // It may have been drawn before its damage was followed.
            if (showsPage())
                painted(now);
        } else if (type == mDamageNotify) {
            const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
            xcb_damage_subtract(mConnection, damaged->damage, XCB_NONE, XCB_NONE);
            if (damaged->drawable == mMain && showsPage())
                painted(now);
        }
    }

    void painted(Clock::time_point now)
    {
        mMoments.painted = now;
        mMoments.hasPainted = true;
    }

    bool largeEnough(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(mConnection, xcb_get_geometry(mConnection, window), nullptr), &std::free);
        return geometry && geometry->width >= kMinimumSide && geometry->height >= kMinimumSide;
    }

    // Every sample point of the main window has the page's colour (within a small tolerance).
    bool showsPage()
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(mConnection, xcb_get_geometry(mConnection, mMain), nullptr), &std::free);
        if (!geometry)
            return false;
        // Left of the middle, below any title bar: where a page's background shows first.
        static const double kPoints[][2] = {{0.15, 0.3}, {0.3, 0.55}, {0.1, 0.85}, {0.45, 0.75}};
        for (const auto& point : kPoints) {
            const auto x = static_cast<int16_t>(geometry->width * point[0]);
            const auto y = static_cast<int16_t>(geometry->height * point[1]);
            std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
                xcb_get_image_reply(mConnection,
                                    xcb_get_image(mConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, mMain, x, y, 1, 1, ~0u),
                                    nullptr),
                &std::free);
            // 24 and 32 bit deep windows alike hold a pixel in 32 bits, blue first.
            if (!image || xcb_get_image_data_length(image.get()) < 4)
                return false;
            const uint8_t* pixel = xcb_get_image_data(image.get());
            const int rgb[3] = {pixel[2], pixel[1], pixel[0]};
            for (int channel = 0; channel < 3; ++channel) {
                const int wanted = static_cast<int>((mPageColour >> (16 - 8 * channel)) & 0xff);
                if (std::abs(rgb[channel] - wanted) > 3)
                    return false;
            }
        }
        return true;
    }

    xcb_connection_t* mConnection = nullptr;
    xcb_window_t mRoot = XCB_NONE;
    uint8_t mDamageNotify = 0;
    bool mReady = false;
    uint32_t mPageColour;
    std::map<xcb_window_t, xcb_damage_damage_t> mDamages;
    xcb_window_t mMain = XCB_NONE;
    Moments mMoments;
};

} // namespace VelmarBench
