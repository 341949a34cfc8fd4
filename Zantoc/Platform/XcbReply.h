#pragma once

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

struct XcbFree {
    void operator()(void *p) const { std::free(p); }
};
/** A reply or an event from xcb, freed with it. */
template<typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

/** The kind of an xcb event, without the bit that marks events sent by clients. */
inline uint8_t xcbEventType(const xcb_generic_event_t *event)
{
    return event->response_type & 0x7f;
}
