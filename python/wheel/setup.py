"""The wheel holds an extension built beforehand: it is a wheel for the interpreter that built
it (cp311-cp311-linux_x86_64), not a pure one."""

from setuptools import setup
from setuptools.dist import Distribution


class PrebuiltExtension(Distribution):
    def has_ext_modules(self):
        return True


setup(distclass=PrebuiltExtension)
