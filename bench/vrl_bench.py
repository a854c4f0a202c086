"""What the end-to-end benchmark drivers share: the test helpers of tests/e2e on the path,
the release build as the default build folder, and a release server run over a database
of its own that the driver seeds first; the server and the database are gone afterwards,
also when the driver fails."""

import contextlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if not os.environ.get("VRL_BUILD_DIR"):
    os.environ["VRL_BUILD_DIR"] = os.path.join(HERE, "..", "build", "release")

import vrl_db  # noqa: E402
from vrl_daemon import VrlServer  # noqa: E402


@contextlib.contextmanager
def seeded_server(name, folder, config, seed):
    """A started server in folder over a new database named after name, seeded by
    seed(db) before the start; yields (server, db) and stops the server after the block."""
    db = vrl_db.unique_name(name)
    vrl_db.create_database(db)
    server = None
    try:
        seed(db)
        os.makedirs(folder, exist_ok=True)
        server = VrlServer(folder, db, config)
        server.start()
        yield server, db
        server.stop()
        server = None
    finally:
        if server is not None:
            server.kill_all()
        vrl_db.drop_database(db)
