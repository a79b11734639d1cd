"""What every replay and recording must show, whatever the bus."""
import os

# Tolerance on recorded time differences beyond the lateness the replay
# reports: stamps are whole microseconds on both sides, yet a CAN frame
# has been seen recorded some 50 us off with no such lateness reported
# (rarely; loose here so that the normal pass does not flake on it,
# ORDAVIX_E2E_TOLERANCE_US=20 hunts it).
TOLERANCE_US = int(os.environ.get("ORDAVIX_E2E_TOLERANCE_US", "100"))


def replay_losses(summary):
    player, inject = summary["components"][:2]
    replay = inject.get("replay", {})
    return (player["frames_skipped"] + replay.get("dropped", 0) + replay.get("skipped", 0) +
            replay.get("refused_invalid", 0) + replay.get("send_failed", 0))


def check_accounting(test, run, given_count, recorded_count):
    """Every frame given is recorded or counted as lost exactly once; the
    exit code says whether anything was lost."""
    summary = run.replay_summary
    player, inject = summary["components"][:2]
    replay = inject["replay"]
    lost = replay_losses(summary)
    details = run.details()
    test.assertEqual(replay["pending"], 0, details)
    test.assertEqual(player["frames"] + player["frames_skipped"], given_count, details)
    test.assertEqual(replay["sent"] + lost, given_count, "sent and lost do not add up to the frames given" + details)
    test.assertEqual(inject["frames"], replay["sent"], details)
    if not run.may_lose:
        test.assertEqual(recorded_count, replay["sent"], "the bus carried other than what the channel sent" + details)
    elif recorded_count < replay["sent"]:
        capture = run.record_summary["components"][0]
        test.assertGreater(capture["errors"] + capture["warnings"] + capture["fifo_overflows"], 0,
                           "frames lost at the listener, and its capture did not say so" + details)
    test.assertLessEqual(recorded_count, replay["sent"], details)
    code = run.replay_result.returncode
    if lost == 0 and replay["sent"] > 0:
        test.assertEqual(code, 0, details)
    else:
        test.assertEqual(code, 2, details)
        test.assertTrue(summary["result"].startswith("incomplete:") or summary["result"] == "failed", details)
    test.assertEqual(summary["exit_code"], code, details)
    test.assertEqual(run.record_code, 130, details)
