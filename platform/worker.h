#pragma once

// A second core for the frame: one thread, started with the first job and
// kept for the whole run, that takes the jobs offered to it one at a time.
// A job is either handed over whole, run by whoever comes first (the
// worker, or the caller once it is ready for the job to be done), or
// shared, run by both at once. Either way a busy machine that has not
// given the worker a core holds nothing up, and where the platform has no
// second thread (the web page) the caller does all the work.

using WorkerJob = void (*)();

// Hands job over and returns at once. One job at a time: worker_finish
// comes before the next offer.
void worker_offer(WorkerJob job);

// Returns once the job offered last has run: here, when the worker has not
// taken it yet, or on the worker, whose writes are then all visible.
void worker_finish();

// Whether the jobs so far had a thread to go to: false before the first
// offer, and where the platform has no second thread.
bool worker_present();

// Runs here on this thread and there on the worker at the same time, and
// returns once both have run and the worker's writes are visible. A worker
// that has not started there by the time here returns never does: the two
// must share their work through a record of their own, from which here
// alone can take all of it.
void worker_share(WorkerJob here, WorkerJob there);
