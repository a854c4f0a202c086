// IT services: the states of services follow their triggers.  Services form a tree of
// parent and child links; when trigger events are written (process_events) or triggers
// are deleted, the services of those triggers take the new status and their ancestors
// recompute theirs by their algorithm.  Updates from several processes are serialised
// by one mutex (semaphore 8) that the main process creates at start-up.
#pragma once

#include "common/common.h"

#define VRL_SERVICE_ALGORITHM_NONE 0 /* the status is not calculated */
#define VRL_SERVICE_ALGORITHM_MAX 1  /* problem when a child has one: the highest child status */
#define VRL_SERVICE_ALGORITHM_MIN 2  /* problem when all children have one: the lowest child status */

struct vrl_db_event_t;

/* creates the IT-services mutex; on failure prints "cannot create mutex for IT services"
 * and exits with status 1 */
void vrl_create_itservices_lock(void);
void vrl_destroy_itservices_lock(void);

/* the services of the trigger events of the list take the events' statuses (severity for
 * PROBLEM, 0 for OK) and pass them up; inside the caller's transaction */
int DBupdate_itservices(const struct vrl_db_event_t *events, size_t events_num);

/* the services of deleted triggers go to OK (with their ancestors) and lose their
 * trigger and SLA flag; inside the caller's transaction */
int DBremove_triggers_from_itservices(const uint64_t *triggerids, int triggerids_num);
