import { configure } from "@testing-library/react";

// The suite runs beside native builds and end-to-end cases on small machines: a view that takes
// more than a second to settle there is slow, not wrong.
configure({ asyncUtilTimeout: 5000 });
