/* A mod that listens to the patch set's event, to an event of its own and to its dependency's: it
   logs 'J' and the job when the patches start a job and fires its own event from there with the job
   inverted ('K' and that value), and logs 'W' and the job when event_source says the work started. */
#include "mod_log.h"
#include "zorvek_mod.h"

ZORVEK_EVENT(job_heard, (u32 value));

void on_job_started(u32 job) {
    mod_log('J', job);
    job_heard(~job);
}

void on_heard(u32 value) {
    mod_log('K', value);
}

void on_work_started(u32 job) {
    mod_log('W', job);
}

ZORVEK_CALLBACK("*", cartridge_job_started, on_job_started);
ZORVEK_CALLBACK(".", job_heard, on_heard);
ZORVEK_CALLBACK("event_source", work_started, on_work_started);
