"""How many examples a pass runs and from which seed: a fixed seed by
default (CI repeats the same pass; derandomize would start from the
smallest inputs, one frame each), ORDAVIX_E2E_SEED for another one,
ORDAVIX_E2E_EXAMPLES for more, ORDAVIX_E2E_SHRINK=1 to minimise a failure."""
import os

from hypothesis import HealthCheck, Phase, seed, settings

EXAMPLES = int(os.environ.get("ORDAVIX_E2E_EXAMPLES", "6"))
SEED = int(os.environ.get("ORDAVIX_E2E_SEED", "20261213"))
SHRINK = os.environ.get("ORDAVIX_E2E_SHRINK") == "1"


def pass_settings(test=None, scale=1):
    """The pass's settings; `scale` times the examples for a test whose
    runs are short. As @pass_settings or @pass_settings(scale=N)."""
    if test is None:
        return lambda t: pass_settings(t, scale)
    phases = [Phase.explicit, Phase.generate] + ([Phase.shrink] if SHRINK else [])
    configured = settings(max_examples=EXAMPLES * scale, deadline=None, database=None, phases=phases, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])(test)
    return seed(SEED)(configured)
