#pragma once

class QThreadPool;

// Threads for the panel's background reading (folders, the tool file). They run a few nice
// steps below the program, so on a busy panel they yield the CPU to the GUI thread, which
// serves PAUSE and the remote clients' telemetry. Qt's thread priorities do nothing for
// ordinary threads on Linux; a thread's nice value does.
class BackgroundPool {
public:
    static constexpr int kNice = 5;

    // A pool of its own: a thread once lowered is never handed to other work.
    static QThreadPool *instance();

    // Lowers the calling thread for good, unless it is the GUI thread; each task of the
    // pool starts with it. (A raise back would need a privilege the program does not have.)
    static void lowerThisThread();
};
