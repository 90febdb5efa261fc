// qmx-board-sim: a QMX board behind a pseudo-terminal, for tests of the serial link.
#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/SettingsReports.h"
#include "tools/board-sim/AtcMagazine.h"
#include "tools/board-sim/BootControls.h"
#include "tools/board-sim/MachineModel.h"
#include "tools/board-sim/SimConnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

// Builds the simulator in a fixed order: declare the options, parse them, copy them into
// SimOptions or the shared objects, construct the board, adjust its state, then start and run it.
// A value refused here returns 2 before the board has started.
int main(int argc, char **argv)
{
    // Must exist before parser.process(app), which takes the arguments from it.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    // This list is kept by hand. BoardSim::control() decides which words work, so a new or changed
    // control has to be edited in both places.
    parser.setApplicationDescription(QStringLiteral(
        "Plays a QMX board on a pseudo-terminal.\n"
        "Control lines on standard input: raw HEX (write bytes as they are), state N (machine\n"
        "state index; 10 is an e-stop, which empties the planner and stays until another state is set), probe 0|1 (the probe input's\n"
        "report), pos X,Y,Z,A (the machine position), homed X,Y,Z,A (the homed flags, 0 or 1, reported at once),\n"
        "pin-state N [M] (reports say state N and mode M whatever the board does, until unpin),\n"
        "motor-error BITS (report drive faults X,Y1,Y2,Z,A), reset (the board restarts: planner emptied,\n"
        "IDLE, identity sent), power-cycle (a reset that also loses the offsets, homing and a turning\n"
        "spindle), spindle RPM (the spindle turns and reports its speed; 0 stops it), spindle-short 0|1 (the spindle\n"
        "stops at half its target from now on, or reaches it again), drain-ms N (the\n"
        "drain period from now on; 0 stops the planner emptying), units 0|1 (the board's units change and are\n"
        "reported), async-ms N (unasked status reports every N ms, 0 none), wander MM (each\n"
        "unasked report moves X on by MM), note TEXT (only logged), hold-acks, release-acks, drop-in-refill K (after the next STARVED\n"
        "the board drops its job once it has accepted K lines: planner emptied, IDLE), drop-job (the same at once),\n"
        "on-running-line C1;C2 (controls run at the next line accepted\n"
        "while the program runs), pause-reading, resume-reading (the port is not read meanwhile, so its writer blocks once the pty is full), unplug, plug\n"
        "(a new pty at the same link), dump (log the board's offsets, tool and spindle offsets and position). Each is logged as {\"control\": ...} once done."));
    parser.addHelpOption();
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Symlink to publish for the pty slave."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("Board model, 1 or 2."),
                                   QStringLiteral("N"), QStringLiteral("1"));
    // Takes the name that QCommandLineParser::addVersionOption() would register, so that call
    // can't be added beside it.
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Firmware version."),
                                     QStringLiteral("X.Y.Z"), QStringLiteral("1.6.3"));
    const QCommandLineOption planner(QStringLiteral("planner"), QStringLiteral("Planner capacity in lines."),
                                     QStringLiteral("K"), QStringLiteral("16"));
    const QCommandLineOption drain(QStringLiteral("drain-ms"),
                                   QStringLiteral("One planned line completes every N ms, fractions allowed (0: never)."),
                                   QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("JSON-lines log of every frame received."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption io(QStringLiteral("io-counts"),
                                QStringLiteral("Keep the bytes read, written and unread and whether the board is idle "
                                               "in <link>.io."));
    const QCommandLineOption split(QStringLiteral("split"), QStringLiteral("Split each frame across two writes."));
    const QCommandLineOption garbage(QStringLiteral("garbage"), QStringLiteral("Junk bytes before each frame."));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Never answer."));
    const QCommandLineOption echo(QStringLiteral("echo"), QStringLiteral("Write back every byte read, unframed."));
    // Has no default value, so isSet() further down can tell "not given" from a delay of 0.
    const QCommandLineOption unplug(QStringLiteral("unplug-after-ms"),
                                    QStringLiteral("Close the master after N ms (also on SIGUSR1)."),
                                    QStringLiteral("N"));
    const QCommandLineOption stream(QStringLiteral("stream"),
                                    QStringLiteral("Planned lines run only after a cycle start; STARVED when the planner "
                                                   "runs dry, a hold at M0 until the next cycle start, program end at "
                                                   "M2/M30, a T word reported as the tool selected, an M6 as a "
                                                   "tool-change request (see --toolchange-mode)."));
    const QCommandLineOption accepted(QStringLiteral("accepted"),
                                      QStringLiteral("Write every accepted program line to FILE, one per line."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption swallow(QStringLiteral("swallow-ack"),
                                     QStringLiteral("Send the ACK of accepted line K inside a well-formed type-0 frame."),
                                     QStringLiteral("K"));
    const QCommandLineOption toolChangeMode(
        QStringLiteral("toolchange-mode"),
        QStringLiteral("The board's tool-change mode (setting 16) until the program writes it: 0 a program's M6 "
                       "only asks for the change, 1 or 2 it waits in TOOLCHANGE_START until the system-mode exit."),
        QStringLiteral("N"), QStringLiteral("0"));
    // No default here either: leaving it out means the board waits for a cycle start, while 0
    // means it runs on without a delay.
    const QCommandLineOption changeResume(
        QStringLiteral("change-resume-ms"),
        QStringLiteral("After the system-mode exit that ends a program's tool change the board stays IDLE this long "
                       "and then runs on by itself (default: IDLE until a cycle start)."),
        QStringLiteral("N"));
    const QCommandLineOption offsetReports(
        QStringLiteral("offset-reports"),
        QStringLiteral("What the board announces unasked after an offset changes: zero (a zero's new offsets, the "
                       "default), quiet (nothing), changes (every changed offset, tool and spindle value)."),
        QStringLiteral("MODE"), QStringLiteral("zero"));
    parser.addOptions({link, model, version, planner, drain, log, io, split, garbage, silent, echo, unplug, stream,
                       accepted, swallow, toolChangeMode, changeResume, offsetReports});
    // Each group registers its own options on the same parser. All of them have to be there before
    // process(), which treats an unregistered option as an error.
    addDiscoveryOptions(parser);
    MachineModel::addOptions(parser);
    AtcMagazine::addOptions(parser);
    BootControls::addOptions(parser);
    SettingsReports::addOptions(parser);
    // Ends the program by itself for --help and for an unknown option (exit code 1), so the code
    // below sees only a command line that parsed.
    parser.process(app);

    SimOptions opt;
    opt.link = parser.value(link);
    if (opt.link.isEmpty()) {
        std::fprintf(stderr, "qmx-board-sim: --link PATH is required\n");
        return 2;
    }
    opt.logPath = parser.value(log);
    opt.ioCounts = parser.isSet(io);
    opt.model = parser.value(model).toInt();
    // toInt() gives 0 for text that is not a number, so "abc" is refused by the same test as 3.
    if (opt.model != 1 && opt.model != 2) {
        std::fprintf(stderr, "qmx-board-sim: --model must be 1 or 2\n");
        return 2;
    }
    if (!parseVersion(parser.value(version), opt.version)) {
        std::fprintf(stderr, "qmx-board-sim: --version must be X.Y.Z\n");
        return 2;
    }
    opt.planner = parser.value(planner).toInt();
    // Read as a double because periods under a millisecond are allowed: 0.5 becomes 500000 ns in
    // runProgram(), which completes several lines in one call when it has fallen behind. At 0 or
    // below no line completes.
    opt.drainMs = parser.value(drain).toDouble();
    opt.stream = parser.isSet(stream);
    opt.acceptedPath = parser.value(accepted);
    opt.split = parser.isSet(split);
    opt.garbage = parser.isSet(garbage);
    opt.silent = parser.isSet(silent);
    opt.echo = parser.isSet(echo);
    // Without the option this is 0, which acknowledgeLine() takes as off because it asks for a
    // value above 0. With 3, the third accepted line's five-byte acknowledgement loses its FF and
    // travels as the four payload bytes of an eight-byte type-0 frame.
    opt.swallowAck = parser.value(swallow).toInt();
    // The choice goes into the shared connectionState() instead of SimOptions, so it can be set
    // before the board exists. "zero" needs no assignment, as ConnectionState starts with it; the
    // last branch only keeps unknown words out.
    const QString echoMode = parser.value(offsetReports);
    if (echoMode == QLatin1String("quiet"))
        connectionState().offsetEcho = OffsetEcho::Quiet;
    else if (echoMode == QLatin1String("changes"))
        connectionState().offsetEcho = OffsetEcho::Changes;
    else if (echoMode != QLatin1String("zero")) {
        std::fprintf(stderr, "qmx-board-sim: --offset-reports must be zero, quiet or changes\n");
        return 2;
    }
    // Assigned only when given, so that SimOptions' own initial value stands otherwise.
    if (parser.isSet(unplug))
        opt.unplugAfterMs = parser.value(unplug).toInt();
    QString error;
    if (!readDiscoveryOptions(parser, opt.discovery, error)) {
        std::fprintf(stderr, "qmx-board-sim: %s\n", qPrintable(error));
        return 2;
    }
    // Either --silent or the discovery mode is enough to silence the board. This only ever sets
    // the flag, so another mode doesn't undo --silent.
    if (opt.discovery.mode == SimMode::Silent)
        opt.silent = true;

    BoardSim sim(opt);
    // Set between construction and start(), so the mode is in place before the first program line.
    // runProgram() only compares it with 0: 1 and 2 both make an M6 wait.
    sim.state().toolChangeMode = parser.value(toolChangeMode).toInt();
    if (parser.isSet(changeResume)) {
        bool ok = false;
        sim.state().changeResumeMs = parser.value(changeResume).toInt(&ok);
        // Checking ok matters because a word that is not a number also converts to 0, which would
        // otherwise pass as "resume at once". Negative values are refused since toolChangeExited()
        // reads them as "don't resume". A value of 250 puts the resume 250000000 ns after the
        // exit.
        if (!ok || sim.state().changeResumeMs < 0) {
            std::fprintf(stderr, "qmx-board-sim: bad --change-resume-ms\n");
            return 2;
        }
    }
    // Comes after the constructor because MachineModel also works on the board's state. The first
    // group that refuses its options ends the chain, and the ones behind it are not applied.
    if (!MachineModel::instance().applyOptions(parser, sim.state()) || !AtcMagazine::instance().applyOptions(parser)
        || !BootControls::instance().applyOptions(parser))
        return 2;
    SettingsReports::applyOptions(parser);
    // A board that could not start gives 1, unlike the 2 for a refused value; process() uses 1 as
    // well for a command line it can't parse.
    if (!sim.start())
        return 1;
    // Whatever run() returns becomes the exit code.
    return sim.run();
}
