"""End-to-end test harness for Kirvanel: the real program under Xvfb against a local server."""

from .desktop import SCREEN, Desktop, SessionBus
from .home import IDENTIFIER, PRODUCT, Home
from .procs import Deadline, wait_for
from .program import Running, Variant, launch, program_env
from .server import Document, PageError, PageServer, Report, Response, harness_page
from .testing import E2ETestCase, main
