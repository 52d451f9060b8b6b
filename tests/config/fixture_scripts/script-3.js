window.__quilletFrameworkScript3 = true;
