window.__quilletFrameworkScript4 = true;
