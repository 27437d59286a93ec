# Expected model crossproducts X'X X'Y Y'Y of the dispatcher test's fixture
# (tests/module/frame/dispatcher_in_host_test.cpp), computed with numpy.
import numpy as np

x1 = np.array([1, 2, 3, 4, 5.0])
x2 = np.array([2, 1, 5, 3, 4.0])
y = np.array([3, 4, 9, 8, 10.0])
m = np.column_stack([np.ones(5), x1, x2, y])
print(m.T @ m)
