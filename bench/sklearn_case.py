# Times scikit-learn's forest on the genotypes bench/case.R wrote (one byte per genotype,
# sample-major), with one thread, sqrt(p) or p/3 features per split, leaves of 1 or 5, bootstrap
# of n. Prints: seconds peak-resident-MB.
import resource, sys, time
import numpy as np
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

family, path, n, p, trees = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
x = np.fromfile(path, dtype=np.uint8).reshape(n, p).astype(np.float32)
if family == "classification":
    y = np.fromfile(path + ".y", dtype=np.uint8)
    model = RandomForestClassifier(n_estimators=trees, max_features="sqrt", min_samples_leaf=1,
                                   bootstrap=True, n_jobs=1, random_state=7)
else:
    y = np.fromfile(path + ".y", dtype=np.float64)
    model = RandomForestRegressor(n_estimators=trees, max_features=1 / 3, min_samples_leaf=5,
                                  bootstrap=True, n_jobs=1, random_state=7)
start = time.perf_counter()
model.fit(x, y)
elapsed = time.perf_counter() - start
print(f"{elapsed:.3f} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f}")
