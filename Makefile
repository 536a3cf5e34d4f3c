# The two commands of the README. Both run the bootstrap first, so a fresh
# machine needs nothing else.
BUILD_DEV  := build/dev
BUILD_DIST := build/dist
BUILD_ASAN := build/asan
JOBS       ?= $(shell nproc)

.PHONY: demo test test-sanitize bootstrap dev dist clean windows test-windows

bootstrap:
	@./scripts/bootstrap.sh

# Packaged program in dist/, fed with the bundled sample data, then run.
demo: dist
	@./scripts/demo.sh

dist: bootstrap
	cmake -S . -B $(BUILD_DIST) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCALIDAD_PACKAGED=ON -DCALIDAD_TESTS=OFF
	cmake --build $(BUILD_DIST) -j $(JOBS) --target calidad calidad_sample_data
	cmake --install $(BUILD_DIST) --prefix dist >/dev/null

# Development build with every test, run by CTest.
test: dev
	ctest --test-dir $(BUILD_DEV) --output-on-failure -j $(JOBS)

dev: bootstrap
	cmake -S . -B $(BUILD_DEV) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DEV) -j $(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (CALIDAD_SANITIZE): the first report aborts its test, so the suite passes only
# with zero reports. Programs that the tests start run with the defaults
# compiled into them (leak detection on, abort on the first report). Arrow
# allocates through malloc here (its system pool), where ASan watches.
SANITIZER_ENV := ARROW_DEFAULT_MEMORY_POOL=system \
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize: bootstrap
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALIDAD_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# The Windows program, cross-built here: dist-win/ holds calidad.exe, the
# sample datos/ and LEEME.txt. test-windows runs the whole suite under wine.
# Both build the Windows libraries first, once (scripts/windows_deps.sh).
windows: bootstrap
	./scripts/windows.sh dist

test-windows: bootstrap
	./scripts/windows.sh test

clean:
	rm -rf build dist dist-win
