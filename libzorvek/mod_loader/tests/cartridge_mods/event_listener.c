/* A mod that listens to its dependency's event (logging 'E' and the job) and to an event of its own,
   which it fires from there with the job inverted (logging 'F' and that value). */
#include "mod_log.h"
#include "zorvek_mod.h"

ZORVEK_EVENT(listener_heard, (u32 value));

void on_work_started(u32 job) {
    mod_log('E', job);
    listener_heard(~job);
}

void on_heard(u32 value) {
    mod_log('F', value);
}

ZORVEK_CALLBACK("event_source", work_started, on_work_started);
ZORVEK_CALLBACK(".", listener_heard, on_heard);
