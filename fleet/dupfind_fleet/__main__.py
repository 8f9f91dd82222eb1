import sys

from dupfind_fleet.command import main

sys.exit(main())
