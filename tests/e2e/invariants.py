"""What every replay and recording must show, whatever the bus."""
import os

from bus_run import component

# Tolerance on recorded time differences beyond the lateness the replay
# reports: stamps are whole microseconds on both sides, yet a CAN frame
# has been seen recorded some 50 us off with no such lateness reported
# (rarely; loose here so that the normal pass does not flake on it,
# ORDAVIX_E2E_TOLERANCE_US=20 hunts it).
TOLERANCE_US = int(os.environ.get("ORDAVIX_E2E_TOLERANCE_US", "100"))


def channel_losses(replay):
    return replay.get("dropped", 0) + replay.get("skipped", 0) + replay.get("refused_invalid", 0) + replay.get(
        "send_failed", 0)


def check_accounting(test, run, given_count, recorded_count):
    """Every frame given is recorded or counted as lost exactly once (of
    an interrupted replay: every frame the player handed on is sent, lost
    or pending); the exit code says whether anything was lost or the run
    was interrupted; a recording leaves no hidden file behind."""
    summary = run.replay_summary
    player, inject = component(summary, "player"), component(summary, "inject")
    replay = inject["replay"]
    lost = player["frames_skipped"] + channel_losses(replay)
    details = run.details()
    code = run.replay_result.returncode
    test.assertEqual(summary["exit_code"], code, details)
    test.assertEqual(inject["frames"], replay["sent"], details)
    if run.interrupted:
        test.assertTrue(summary["result"].startswith("interrupted"), details)
        test.assertLessEqual(player["frames"] + player["frames_skipped"], given_count, details)
        test.assertEqual(replay["sent"] + channel_losses(replay) + replay["pending"], player["frames"],
                         "sent, lost and pending do not add up to the frames the player handed on" + details)
    else:
        test.assertEqual(replay["pending"], 0, details)
        test.assertEqual(player["frames"] + player["frames_skipped"], given_count, details)
        test.assertEqual(replay["sent"] + lost, given_count, "sent and lost do not add up to the frames given" +
                         details)
        if lost == 0 and replay["sent"] > 0:
            test.assertEqual(code, 0, details)
        else:
            test.assertEqual(code, 2, details)
            test.assertTrue(summary["result"].startswith("incomplete:") or summary["result"] == "failed", details)
    if not run.may_lose:
        test.assertEqual(recorded_count, replay["sent"], "the bus carried other than what the channel sent" + details)
    elif recorded_count < replay["sent"]:
        capture = component(run.record_summary, "capture")
        test.assertGreater(capture["errors"] + capture["warnings"] + capture["fifo_overflows"], 0,
                           "frames lost at the listener, and its capture did not say so" + details)
    test.assertLessEqual(recorded_count, replay["sent"], details)
    if run.record_code is not None:
        test.assertEqual(run.record_code, 130, details)
    hidden = [name for name in os.listdir(run.dir) if name.startswith(".")]
    test.assertEqual(hidden, [], "hidden files left beside the recording" + details)


def check_stamp_origin(test, run, stamps_us):
    """Recorded stamps never go back and are of the clock the capture's
    ts_behavior names, within the run: the engine's (from 0 when the
    recording process started) or the bus's hardware clock (the
    monotonic one, on the simulated bus)."""
    details = run.details()
    test.assertEqual(stamps_us, sorted(stamps_us), "recorded timestamps go back" + details)
    if not stamps_us:
        return
    if run.style.ts_behavior() == 0:
        clock, low, high = "the engine's time", 0, (run.ended - run.launched) * 1e6
    else:
        clock, low, high = "the hardware time", run.launched * 1e6, run.ended * 1e6
    test.assertTrue(low <= stamps_us[0] and stamps_us[-1] <= high, "recorded stamps %d..%d us are not %s within "
                    "the run (%d..%d us)%s" % (stamps_us[0], stamps_us[-1], clock, low, high, details))
