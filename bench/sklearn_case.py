# Times scikit-learn's forest on the genotypes bench/case.R wrote (one byte per genotype,
# sample-major), with one thread, sqrt(p) or p/3 features per split, leaves of 1 or 5, bootstrap
# of n. Prints: seconds peak-resident-MB.
import resource, sys, time
import numpy as np
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

# optional: the type of the values (u1 bytes, f4 floats) and the weight of the second class
family, path, n, p, trees = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
kind = sys.argv[6] if len(sys.argv) > 6 else "u1"
weight = float(sys.argv[7]) if len(sys.argv) > 7 else 1.0
x = np.fromfile(path, dtype=np.uint8 if kind == "u1" else np.float32).reshape(n, p).astype(np.float32)
if family == "classification":
    y = np.fromfile(path + ".y", dtype=np.uint8)
    model = RandomForestClassifier(n_estimators=trees, max_features="sqrt", min_samples_leaf=1,
                                   bootstrap=True, n_jobs=1, random_state=7,
                                   class_weight=None if weight == 1.0 else {0: 1.0, 1: weight})
else:
    y = np.fromfile(path + ".y", dtype=np.float64)
    model = RandomForestRegressor(n_estimators=trees, max_features=1 / 3, min_samples_leaf=5,
                                  bootstrap=True, n_jobs=1, random_state=7)
start = time.perf_counter()
model.fit(x, y)
elapsed = time.perf_counter() - start
print(f"{elapsed:.3f} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f}")
