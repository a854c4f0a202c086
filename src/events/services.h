// IT services: the states of services follow their triggers.  Updates of the service
// tables from several processes are serialised by one mutex (semaphore 8) that the main
// process creates at start-up and removes at shutdown.
#pragma once

/* creates the IT-services mutex; on failure prints "cannot create mutex for IT services"
 * and exits with status 1 */
void vrl_create_itservices_lock(void);
void vrl_destroy_itservices_lock(void);
